#pragma once

/*
 * The physical layer under the USB Power Delivery sink: the port's CC lines, its receiver and
 * its transmitter, as a table of operations. The hardware layer's UCPD port provides one
 * (power_usb_pd_phy_hardware); tests provide their own.
 *
 * The layer reports upward through the events it was started with, from interrupt context (or,
 * for a test's layer, from whatever thread drives it): it never blocks there and never calls the
 * operations of another layer.
 */

#include "vexo_hal_ucpd.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What the port reports, from interrupt context; the hardware layer's UCPD port reports the
 * same way, so its callbacks serve as they are. */
typedef VexoHalUcpdCallbacks PowerUsbPdPhyEvents;

typedef struct {
    /** Sets the port up as a sink (Rd on both lines, Type-C detectors on) and starts reporting. */
    void (*start)(void* phy, const PowerUsbPdPhyEvents* events, void* context);
    /** The levels on CC1 and CC2 now. */
    void (*read_cc)(void* phy, uint8_t* cc1, uint8_t* cc2);
    /** Turns the Type-C detectors on again after an event. */
    void (*enable_cc_events)(void* phy);
    /** Selects the line (1 or 2) for messages and arms the receiver; 0 stops reception. */
    void (*select_line)(void* phy, uint8_t line);
    /** Sends one message (header first, at most 32 bytes) with an ordered set. */
    void (*transmit)(void* phy, uint8_t ordered_set, const uint8_t* data, size_t size);
} PowerUsbPdPhyOps;

typedef struct {
    const PowerUsbPdPhyOps* ops;
    void* phy;
} PowerUsbPdPhy;

/** The hardware layer's UCPD port. */
PowerUsbPdPhy power_usb_pd_phy_hardware(void);

#ifdef __cplusplus
}
#endif
