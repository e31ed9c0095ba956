#pragma once

// The backup RAM: VEXO_HAL_BACKUP_RAM_SIZE bytes that outlive resets. Mapped from the board
// folder's file when the board gave one (KORVANE_BOARD_DIR), else plain memory.

#include <cstddef>
#include <cstdint>

namespace vexo_hal::backup_ram {

// Layout: the boot record (NvmData) at 0; from kBackupDomainOffset the registers that on the
// device sit in the backup domain beside the backup RAM (the clock's source, its calendar, the
// tamper block's backup registers). Rebuilding the boot record leaves them alone.
constexpr size_t kBackupDomainOffset = 1792;

// Maps the backup RAM on first use and returns its start; the same address afterwards. A file
// of another size (cut short, foreign) is brought to the right size; bytes it lacked read 0.
uint8_t* get();
// False when the file was missing or of another size when it was mapped: its contents are not
// what a previous image left, whatever they happen to look like.
bool intact();

} // namespace vexo_hal::backup_ram
