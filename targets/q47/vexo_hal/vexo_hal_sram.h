#pragma once

/*
 * SRAM as the place an update stage runs from. On the device the update-stage loader copies the
 * checked stage image to the start of SRAM and jumps there with
 * vexo_hal_cortex_jump(VexoHalCortexJumpSRAM).
 *
 * On the host SRAM is a sealed memory file: loading writes the image into it, and the jump
 * executes exactly those bytes (nothing is read from the card again), in the same process, with
 * the board wire and the environment kept and the path of the firmware image (the host's flash)
 * added under VEXO_HAL_FLASH_IMAGE_ENV, so that the stage can reset into the firmware. An image
 * the host cannot execute ends like a failed load: the firmware resets into a normal start.
 *
 * Before the kernel, from `main` only.
 */

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_SRAM_BASE 0x20000000u
/** Environment variable that names the firmware image (the host's flash, which the board sets for
 * its firmware; a reset runs it) for a stage started by the jump. */
#define VEXO_HAL_FLASH_IMAGE_ENV "KORVANE_FLASH_IMAGE"

/** Places `size` bytes of `image` (1 or more) at the start of SRAM, replacing what an earlier load
 * placed. False when it cannot; nothing is placed then. */
bool vexo_hal_sram_load(const void* image, size_t size);

#ifdef __cplusplus
}
#endif
