/*
 * Maps the backup RAM's board file on first use, once even when several threads ask together, and
 * hands out its address and whether it was found intact.
 */
#include "internal/backup_ram.h"

#include "internal/board_file.h"
#include "vexo_hal_nvm.h"

#include <mutex>

namespace vexo_hal::backup_ram {

namespace {

board_file::Mapping mapping() {
    static std::once_flag once;
    static board_file::Mapping memory{};
    std::call_once(once, [] { memory = board_file::map(VEXO_HAL_BACKUP_RAM_FILE, VEXO_HAL_BACKUP_RAM_SIZE, 0); });
    return memory;
}

} // namespace

bool intact() {
    return mapping().intact;
}

uint8_t* get() {
    return mapping().memory;
}

} // namespace vexo_hal::backup_ram
