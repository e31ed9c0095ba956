#pragma once

/*
 * The USB host at the board's USB-C port, as a computer's would be: when VBUS is there (the
 * charger's "usb state=plug") and the firmware has connected, it attaches and enumerates the
 * device (every descriptor, the vendor requests its BOS names, configuration 1, the data
 * interface's alternate 1); it suspends and resumes on command, and detaches when VBUS goes. As
 * a charger ("data=off") it powers the port and enumerates nothing.
 *
 * In lab mode it gives the host's network interface ("usb0" in PREFIX-usb) the MAC the device
 * names in its Ethernet descriptor's string, as a host's NCM driver does, and sets it up.
 *
 * Commands: "usb_host" (the decoded descriptors and the state), "usb_host action=suspend|resume",
 * "usb_host data=on|off". Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardUsbHost BoardUsbHost;

/** Time the host waits for each control transfer's reply before it gives up on the device. */
#define BOARD_USB_HOST_TRANSFER_MS 2000

/** `vbus(context)` tells whether VBUS is present; `lab_prefix` is the lab's prefix, or NULL. */
BoardUsbHost* board_usb_host_add_to_board(BoardModel* model, BoardControl* control, bool (*vbus)(void* context),
                                          void* vbus_context, const char* lab_prefix);

#ifdef __cplusplus
}
#endif
