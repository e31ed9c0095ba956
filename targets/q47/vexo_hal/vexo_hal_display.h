#pragma once

/*
 * The front LED display's power-enable line (PB12): an open-drain line with a pull-up that the
 * firmware drives low to cut the display's supply, releases to turn it on, and reads back, with
 * an interrupt on both edges so a supply that drops by itself is noticed.
 *
 * Any thread; the edge callback runs in interrupt context (vexo_hal_gpio.h).
 */

#include "vexo_hal_gpio.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Interrupt on both edges with pull-up, then open-drain output, released. */
void vexo_hal_display_power_pin_init(void);
/** Releases the line: the supply turns on. */
void vexo_hal_display_power_enable(void);
/** Drives the line low: the supply turns off. */
void vexo_hal_display_power_disable(void);
/** The line's level. */
bool vexo_hal_display_power_pin_read(void);
/** Stores the edge callback and enables the line's interrupt (once; see vexo_hal_gpio.h). */
void vexo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void vexo_hal_display_power_pin_interrupt_enable(void);
void vexo_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
