#pragma once

/*
 * The status bar's indicators: GUI modules of one column, each 100 % wide and as high as its
 * content, showing images from "/ext/apps_assets/status_bar/images/". The Bluetooth LE and Wi-Fi
 * indicators start hidden (state Unknown); setting the state they already show changes nothing.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle or parent, or a state
 * out of range, stops the system.
 */

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BleStatusIndicatorStateUnknown = 0, /* hidden */
    BleStatusIndicatorStateDisconnected = 1,
    BleStatusIndicatorStateConnectable = 2,
    BleStatusIndicatorStateConnected = 3,
    BleStatusIndicatorStateMax = 4,
} BleStatusIndicatorState;

typedef enum {
    WifiStatusIndicatorStateUnknown = 0, /* hidden */
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
    WifiStatusIndicatorStateMax = 4,
} WifiStatusIndicatorState;

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

/** Class "widget-ble-state-indicator". */
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
void ble_status_indicator_free(BleStatusIndicator* indicator);
Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator);
void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state);

/** Class "widget-wifi-state-indicator". */
WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
void wifi_status_indicator_free(WifiStatusIndicator* indicator);
Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator);
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state);

/** Class "widget-audio-state-indicator": the loudspeaker, crossed out at volume 0. */
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
void audio_status_indicator_free(AudioStatusIndicator* indicator);
Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator);
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);

/** Class "widget-usb-state-indicator": shown only while USB power is connected. */
UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
void usb_status_indicator_free(UsbStatusIndicator* indicator);
Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator);
void usb_status_indicator_set_connected(UsbStatusIndicator* indicator, bool connected);

/** Class "widget-battery-state-indicator": the gauge and the charge in percent beneath it. */
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);
void battery_status_indicator_free(BatteryStatusIndicator* indicator);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);
/** 0 to 100; more stops the system. */
void battery_status_indicator_set_charge(BatteryStatusIndicator* indicator, uint8_t charge);
void battery_status_indicator_set_charging(BatteryStatusIndicator* indicator, bool charging);
/** An error hides the gauge's bar and shows the error mark over it. */
void battery_status_indicator_set_error(BatteryStatusIndicator* indicator, bool error);

#ifdef __cplusplus
}
#endif
