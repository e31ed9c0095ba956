#pragma once

/*
 * Bring-up of the USB high-speed controller with its internal PHY, left soft-disconnected: the
 * USB stack connects when it is ready. It does not run the stack or move packets.
 *
 * On the host there is no controller: the clocks, pins and supply steps are kept as the device
 * would keep them, and the controller's interrupt line is real, so the stack's handler is
 * installed the same way.
 *
 * From "Init" (late init), then from the USB service's thread.
 */

#include "vexo_hal_interrupt.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Clocks, PHY, pins (DM PA11, DP PA12), supply and booster, core reset, device mode without
 * VBUS sensing, soft disconnect; logs "Init OK" (tag "VexoHalUsb"). False, with the step's
 * message logged at error level, when a step does not complete. */
bool vexo_hal_usb_init(void);
/** Installs the controller's interrupt handler at normal priority. */
void vexo_hal_usb_set_irq(VexoHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
