#pragma once

/*
 * The USB device core: enumeration on endpoint 0 (the standard requests, answered from the
 * owner's descriptors), vendor requests handed to the owner, and the bus's state turned into the
 * events Mounted, Unmounted, Suspended and Resumed.
 *
 * The controller's interrupt calls usb_device_int_handler, which only moves what the controller
 * saw onto the core's queue; usb_device_task, on the owner's thread, does the rest and calls the
 * callbacks there. Class drivers and data endpoints are not here: the owner's interfaces carry
 * their data elsewhere (on this host, the lab's veth pair).
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UsbDeviceEventMounted = 0,   /* configuration set */
    UsbDeviceEventUnmounted = 1, /* configuration gone: reset, detach or configuration 0 */
    UsbDeviceEventSuspended = 2, /* the bus was suspended while mounted */
    UsbDeviceEventResumed = 3,
} UsbDeviceEvent;

/** Descriptors are the owner's, kept while the core runs; multi-byte fields little-endian. */
typedef struct {
    /** The 18-byte device descriptor. */
    const uint8_t* (*device)(void* context);
    /** Configuration `index`'s descriptor with all that follows it (total length in bytes 2-3)
     * for a bus at high speed or not, or NULL. */
    const uint8_t* (*configuration)(uint8_t index, bool high_speed, void* context);
    /** String `index` as its descriptor (length and type in the first unit, then UTF-16), or
     * NULL: stall. */
    const uint16_t* (*string)(uint8_t index, uint16_t language, void* context);
    /** The BOS descriptor with its capabilities (total length in bytes 2-3), or NULL. */
    const uint8_t* (*bos)(void* context);
    /** A vendor request: true with the data to send (`*size` at most what was asked is sent),
     * false to stall. NULL: every vendor request stalls. */
    bool (*vendor)(const uint8_t setup[8], const uint8_t** data, uint16_t* size, void* context);
    void (*event)(UsbDeviceEvent event, void* context);
} UsbDeviceCallbacks;

typedef struct UsbDevice UsbDevice;

/** A core for the controller's port 0, not yet connected. Thread context. */
UsbDevice* usb_device_alloc(const UsbDeviceCallbacks* callbacks, void* context);
/** Connects (the host sees the device from now on). Thread context. */
void usb_device_connect(UsbDevice* device);
/** From the controller's interrupt: moves what the controller saw onto the core's queue. */
void usb_device_int_handler(void* device);
/** Handles what is queued, waiting up to `timeout_ms` for the first item (VexoWaitForever: no
 * limit). The owner's thread. */
void usb_device_task(UsbDevice* device, uint32_t timeout_ms);
/** A string descriptor's units: the header and 32 characters. */
#define USB_DEVICE_STRING_UNITS_MAX 33u
/** Writes `text` (UTF-8) as a string descriptor into `out`: UTF-16, cut to 32 characters
 * (characters beyond one UTF-16 unit and broken sequences become U+FFFD). Any thread. */
void usb_device_string_descriptor(const char* text, uint16_t out[USB_DEVICE_STRING_UNITS_MAX]);
/** True while a configuration is set. Any thread. */
bool usb_device_mounted(const UsbDevice* device);

#ifdef __cplusplus
}
#endif
