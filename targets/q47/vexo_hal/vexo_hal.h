#pragma once

/*
 * Hardware layer: bring-up around the kernel's start. (Start-up's stand-in: only the boot record
 * and the reset behind it; the hardware layer replaces this folder.)
 *
 * vexo_hal_init_early runs once from `main` before the kernel, vexo_hal_init once in "Init".
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Before the kernel, from `main`. */
void vexo_hal_init_early(void);
/** In "Init", after the kernel started. */
void vexo_hal_init(void);

/** The update-stage loader: runs the staged update, or returns when it cannot; `main` then
 * resets. Before the kernel, from `main` only. */
void platform_boot_to_update(void);

#ifdef __cplusplus
}
#endif
