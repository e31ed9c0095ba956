/*
 * Provides memory backed by a file in the board folder, or private memory when the environment
 * names no folder. Bytes the file did not hold yet get the fill value, and the result tells
 * whether the file already had the exact size.
 */
#include "internal/board_file.h"

#include "board_wire.h"

#include <core/check.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexo_hal::board_file {

Mapping map(const char* name, size_t size, uint8_t fill) {
    const char* dir = std::getenv(BOARD_WIRE_DIR_ENV);
    if (dir == nullptr || dir[0] == '\0') {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        vexo_check(memory != MAP_FAILED);
        std::memset(memory, fill, size);
        return {static_cast<uint8_t*>(memory), false, false};
    }
    const std::string path = std::string(dir) + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat info {};
    const bool known = fd >= 0 && fstat(fd, &info) == 0;
    // The old size has to be taken before ftruncate changes it.
    const size_t had = known ? static_cast<size_t>(info.st_size) : 0;
    if (known && ftruncate(fd, static_cast<off_t>(size)) == 0) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        if (memory != MAP_FAILED) {
            // A file of 100 bytes mapped at 256 keeps its 100, gets 156 filled and is reported as
            // not intact.
            if (had < size) {
                std::memset(static_cast<uint8_t*>(memory) + had, fill, size - had);
            }
            return {static_cast<uint8_t*>(memory), had == size, true};
        }
    } else if (fd >= 0) {
        close(fd);
    }
    // A board folder that cannot hold the file is a broken board, not an input to cope with.
    vexo_crash("Board file unusable");
}

} // namespace vexo_hal::board_file
