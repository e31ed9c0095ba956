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
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Clocks, PHY, pins (DM PA11, DP PA12), supply and booster, core reset, device mode without
 * VBUS sensing, soft disconnect; logs "Init OK" (tag "VexoHalUsb"). False, with the step's
 * message logged at error level, when a step does not complete. */
bool vexo_hal_usb_init(void);
/** Installs the controller's interrupt handler at normal priority. */
void vexo_hal_usb_set_irq(VexoHalInterruptISR isr, void* context);

/*
 * The controller's device side, host form: the bus and endpoint 0 ride the board wire (the board
 * plays the USB host). What the host does is queued and the controller's interrupt raised; the
 * handler takes the events one by one. Data endpoints are not modelled: the network link's
 * frames take the lab's veth pair.
 */

#define VEXO_HAL_USB_SETUP_DATA_MAX 256u

typedef enum {
    VexoHalUsbEventAttach = 0,  /* bus up and reset: default state */
    VexoHalUsbEventReset = 1,
    VexoHalUsbEventSuspend = 2,
    VexoHalUsbEventResume = 3,
    VexoHalUsbEventDetach = 4,  /* VBUS gone */
    VexoHalUsbEventSetup = 5,   /* a control transfer on endpoint 0 */
} VexoHalUsbEventType;

typedef struct {
    VexoHalUsbEventType type;
    bool high_speed;            /* attach, reset */
    uint16_t tag;               /* setup: pass it back to vexo_hal_usb_control_reply */
    uint8_t setup[8];
    uint16_t size;              /* host-to-device data stage */
    uint8_t data[VEXO_HAL_USB_SETUP_DATA_MAX];
} VexoHalUsbEvent;

/** Takes the oldest event the host caused; false when there is none. From the interrupt. A
 * setup whose data stage is longer than VEXO_HAL_USB_SETUP_DATA_MAX is answered with a stall
 * here and never queued. */
bool vexo_hal_usb_take_event(VexoHalUsbEvent* event);
/** Soft connect: the pull-up on D+ on (the host sees a device) or off. Thread context. */
void vexo_hal_usb_connect(bool connected);
/** Ends the control transfer `tag`: the device-to-host data (at most wLength bytes), or a
 * stall. Any context; never blocks beyond the wire's socket. */
void vexo_hal_usb_control_reply(uint16_t tag, bool stall, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
