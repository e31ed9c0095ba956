#pragma once

/*
 * USB Power Delivery sink: detects the source's Type-C current advertisement, negotiates
 * contracts with the source (5 V first, then what the power service asks for), keeps
 * programmable-supply contracts alive and falls back to plain Type-C current after repeated
 * hard resets. Every contract is reported through the callback given at allocation.
 *
 * The state machine runs on the thread that owns the event queue's loop (the power service's):
 * the port's interrupts and the sink's timers only post events to that queue. It sends no hard
 * resets of its own and never asks the source for its capabilities.
 */

#include "power_usb_pd_phy.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;
typedef struct VexoMessageQueue VexoMessageQueue;

typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV */
    uint32_t current_max; /* mA */
    uint8_t pdo_id;       /* 1-based position in the source's list */
    bool is_fixed;
} PowerUsbPdCap;

/** What the source offers. */
typedef struct {
    uint32_t passive_mode_current; /* mA of the Type-C advertisement: 500, 1500 or 3000 */
    uint8_t cap_number;            /* usable entries of `cap` */
    uint8_t cc_line;               /* 0 detached, 1 CC1, 2 CC2 */
    uint8_t cap_id_current;        /* position of the accepted capability, 0 for none */
    PowerUsbPdCap cap[7];
} PowerUsbPdCapability;

/** A contract in force: called on the sink's thread with mV and mA. */
typedef void (*PowerUsbPdReport)(uint32_t voltage_mv, uint32_t current_ma, void* context);

/** Creates the sink on `phy` with its event queue (returned in `queue`, for the owner to
 * subscribe power_usb_pd_msg_handler to), timers and locks; nothing runs yet. Thread context. */
PowerUsbPd* power_usb_pd_alloc(PowerUsbPdPhy phy, PowerUsbPdReport report, void* context, VexoMessageQueue** queue);
/** Stops the timers and frees; the queue must be unsubscribed first. Thread context. */
void power_usb_pd_free(PowerUsbPd* pd);

/** Starts the port (posts the start event; a second start stops the system). Any thread. */
void power_usb_pd_start(PowerUsbPd* pd);
/** Asks for `voltage_mv` at `current_ma` (0: the chosen capability's most). Any thread. */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
/** Copies what the source offers, under the sink's lock. Any thread. */
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out);

/** The event queue's handler (context: the sink); serves one event. Owner thread. */
void power_usb_pd_msg_handler(void* object, void* context);

#ifdef __cplusplus
}
#endif
