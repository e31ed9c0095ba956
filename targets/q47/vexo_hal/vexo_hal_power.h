#pragma once

/*
 * Reset of the microcontroller. On the host a reset is an exec of the firmware's own image with
 * the same arguments: everything in the process starts from scratch.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Resets the microcontroller; does not return. Any thread. */
__attribute__((noreturn)) void vexo_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
