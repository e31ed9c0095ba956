#pragma once

/*
 * The USB network service "USBSrv" (record "usb_network").
 *
 * So far only what others wait for: the thread publishes the record "usb_network" and then
 * idles, with no interface, no DHCP server and no USB device behind it. The Wi-Fi service opens
 * the record before it adds its own interface, as it does on the device, where the USB network's
 * interface comes first.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

typedef struct UsbNetwork UsbNetwork;

/** The service's entry ("USBSrv"); never returns. */
int32_t usb_srv(void* context);

#ifdef __cplusplus
}
#endif
