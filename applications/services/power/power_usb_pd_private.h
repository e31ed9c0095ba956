#pragma once

// The sink's timer callbacks, shared with its tests so they can fire a timer without waiting
// for it.

#include "power_usb_pd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_CC_POLL_MS 500u
#define POWER_USB_PD_KEEP_ALIVE_MS 10000u
/** How long a send waits for the transmitter before it gives the message up. */
#define POWER_USB_PD_TX_WAIT_MS 100u

/** Kernel-timer callbacks (context: the sink); they post the matching event. */
void power_usb_pd_on_cc_poll_timer(void* context);
void power_usb_pd_on_keep_alive_timer(void* context);
/** True while the keep-alive timer runs. Owner thread. */
bool power_usb_pd_keep_alive_running(PowerUsbPd* pd);

#ifdef __cplusplus
}
#endif
