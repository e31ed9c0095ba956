#pragma once

// Writes all of a buffer to a file descriptor with write(2): nothing buffered, no lock, nothing
// allocated, so the crash report may use it from a signal handler. Gives up on an error. Not a
// public header.

#include <cstddef>
#include <unistd.h>

namespace vexo {

inline void fd_write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while(size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if(written <= 0) {
            return;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

} // namespace vexo
