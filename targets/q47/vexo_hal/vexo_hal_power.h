#pragma once

/*
 * Reset of the microcontroller and of the co-processor, and the "insomnia" counter that forbids
 * sleeping in idle.
 *
 * A reset on the host is an exec of the firmware's own image: the process, its board wire and
 * the backup RAM stay, everything else starts from scratch, as after a reset on the device.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Resets the microcontroller: the firmware image starts again with the same arguments. Does
 * not return. Any thread. */
__attribute__((noreturn)) void vexo_hal_power_reset(void);
/** Resets the co-processor through its reset line (PA4), holding its boot strap (PC7) low for
 * its ROM bootloader when `to_dfu`. Blocks about 20 ms (170 ms with `to_dfu`). Thread context. */
void vexo_hal_power_reset_917(bool to_dfu);
/** Called at the end of every vexo_hal_power_reset_917, on the thread that pulled the reset:
 * whoever talks to the co-processor learns that it starts afresh. One callback (NULL: none);
 * it must not block. Set it before the co-processor is first reset. */
typedef void (*VexoHalPowerReset917Callback)(bool to_dfu, void* context);
void vexo_hal_power_set_reset_917_callback(VexoHalPowerReset917Callback callback, void* context);
/** True from a reset of the co-processor into its ROM bootloader until its next reset: it is off
 * the link on purpose (a flash, a download over its second port). Any context. */
bool vexo_hal_power_is_917_in_bootloader(void);

/** One more request that forbids sleep; entering at 255 stops the system. Any context. */
void vexo_hal_power_insomnia_enter(void);
/** One request fewer; exiting at 0 stops the system. Any context. */
void vexo_hal_power_insomnia_exit(void);
/** True when no request forbids sleep. Any context. */
bool vexo_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
