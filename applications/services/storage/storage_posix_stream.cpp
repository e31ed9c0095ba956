// A C stream over a bridge descriptor: the C library buffers and formats, the low-level calls
// move the bytes.

#include "storage_posix.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include <fcntl.h>

namespace {

// Turns a mode string into descriptor flags, opens the path through the bridge, and hands the
// descriptor to fopencookie, packed into the cookie pointer rather than allocated. From then on
// the C library calls the read, write, seek and close functions here, which unpack the descriptor
// again. Closing the stream closes the descriptor.
int fd_of(void* cookie) {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t stream_read(void* cookie, char* buffer, size_t size) {
    const int count = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return _read(fd_of(cookie), buffer, count);
}

// The C library takes 0 as the write error; it must never see a negative count.
ssize_t stream_write(void* cookie, const char* buffer, size_t size) {
    const int count = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int written = _write(fd_of(cookie), buffer, count);
    return written < 0 ? 0 : written;
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
    // The bridge seeks with an int, so an offset such as 3000000000 is refused instead of wrapping
    // negative.
    if (*offset < INT_MIN || *offset > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    const int position = _lseek(fd_of(cookie), static_cast<int>(*offset), whence);
    if (position < 0) {
        return -1;
    }
    *offset = position;
    return 0;
}

int stream_close(void* cookie) {
    return _close(fd_of(cookie));
}

} // namespace

FILE* storage_posix_fopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    bool update = false;
    // A comma ends the flags; what glibc reads after it, as in "r,ccs=UTF-8", is not searched for
    // an x or a plus.
    for (const char* letter = mode + 1; *letter != '\0' && *letter != ','; letter++) {
        if (*letter == '+') {
            update = true;
        } else if (*letter == 'x') {
            flags |= O_EXCL;
        }
    }
    if (update) {
        // Only the access bits change: "w+" keeps O_CREAT and O_TRUNC.
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    }

    const int fd = _open(path, flags, 0);
    if (fd < 0) {
        return nullptr;
    }
    std::string stream_mode(1, mode[0]);
    if (update) {
        stream_mode += '+';
    }
    const cookie_io_functions_t functions{stream_read, stream_write, stream_seek, stream_close};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), stream_mode.c_str(), functions);
    if (stream == nullptr) {
        // No stream owns the descriptor yet, and _close may overwrite errno.
        const int error = errno;
        _close(fd);
        errno = error;
    }
    return stream;
}
