#pragma once

/*
 * The backup RAM of a device as it leaves the factory: its clock runs from the crystal, set to
 * the time it was made and marked as set, and its boot record is empty (the firmware builds one
 * at its first start). The board writes it into a board folder that has no backup RAM yet, so a
 * new folder behaves as a new device rather than one whose backup domain lost its power.
 *
 * No state; the file is written whole or not at all.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Fills `image` (VEXO_HAL_BACKUP_RAM_SIZE bytes) with the factory state, the clock at
 * `unix_seconds` (UTC). */
void vexo_hal_backup_ram_factory_image(uint8_t* image, size_t size, int64_t unix_seconds);

/** Writes the factory image with the clock at `unix_seconds` as the backup RAM file of the board
 * folder `board_dir` unless it has one; true when it wrote it. */
bool vexo_hal_backup_ram_factory_write(const char* board_dir, int64_t unix_seconds);

#ifdef __cplusplus
}
#endif
