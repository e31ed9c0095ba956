#include "internal/backup_ram.h"

#include "vexo_hal_nvm.h"

#include "board_wire.h"

#include <core/check.h>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexo_hal::backup_ram {

namespace {

bool file_intact = false;

uint8_t* map_backup_ram() {
    const char* dir = std::getenv(BOARD_WIRE_DIR_ENV);
    if (dir != nullptr && dir[0] != '\0') {
        const std::string path = std::string(dir) + "/" VEXO_HAL_BACKUP_RAM_FILE;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat info {};
        file_intact = fd >= 0 && fstat(fd, &info) == 0 && info.st_size == VEXO_HAL_BACKUP_RAM_SIZE;
        if (fd >= 0 && ftruncate(fd, VEXO_HAL_BACKUP_RAM_SIZE) == 0) {
            void* memory = mmap(nullptr, VEXO_HAL_BACKUP_RAM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            close(fd);
            if (memory != MAP_FAILED) {
                return static_cast<uint8_t*>(memory);
            }
        } else if (fd >= 0) {
            close(fd);
        }
        // A board folder that cannot hold the file is a broken board, not an input to cope with.
        vexo_crash("Backup RAM file unusable");
    }
    void* memory =
        mmap(nullptr, VEXO_HAL_BACKUP_RAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    vexo_check(memory != MAP_FAILED);
    return static_cast<uint8_t*>(memory);
}

} // namespace

bool intact() {
    get();
    return file_intact;
}

uint8_t* get() {
    static std::once_flag once;
    static uint8_t* memory = nullptr;
    std::call_once(once, [] { memory = map_backup_ram(); });
    return memory;
}

} // namespace vexo_hal::backup_ram
