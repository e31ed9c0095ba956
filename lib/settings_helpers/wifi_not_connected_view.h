#pragma once

/*
 * WifiNotConnectedView: what an application that needs the network shows while Wi-Fi is not
 * connected. The front variant is a small icon with a two-line prompt; the back variant adds a
 * QR code of the help page on connecting the device (SETTINGS_WIFI_HELP_URL). Under gui_lock; a
 * NULL view stops the system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WifiNotConnectedView WifiNotConnectedView;

/** Address of the help page encoded in the back variant's QR code. */
extern const char* const settings_wifi_help_url;

WifiNotConnectedView* wifi_not_connected_view_front_alloc(Widget* parent);
WifiNotConnectedView* wifi_not_connected_view_back_alloc(Widget* parent);
void wifi_not_connected_view_free(WifiNotConnectedView* view);
Widget* wifi_not_connected_view_get_base(WifiNotConnectedView* view);

#ifdef __cplusplus
}
#endif
