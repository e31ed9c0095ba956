// The column's widgets: how the bar is laid out and how each piece of news shows in it.

#include "status_bar_private.h"

#include <flex_layout.h>

void status_bar_column_alloc(StatusBar* status_bar, Widget* root, const PowerInfo* info, bool usb, float volume) {
    // The gauge holds to the bottom whatever is shown above it.
    FlexLayout* layout = flex_layout_alloc(root, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(layout);
    widget_set_align(column, AlignRightMid);
    widget_set_width(column, 12);
    widget_set_padding(column, 0, 0, 2, 1);
    flex_layout_set_spacing(layout, 3);
    // The column is the System layer's floor: whatever else lives there (warnings, the update
    // screens, full-display views) covers it, even when it was made before the column, as it is
    // when a command arrives before the Wi-Fi and Bluetooth services this service waits for.
    lv_obj_move_background(&column->base);
    status_bar->column = column;

    status_bar->ble = ble_status_indicator_alloc(column);
    status_bar->wifi_indicator = wifi_status_indicator_alloc(column);
    status_bar->audio_indicator = audio_status_indicator_alloc(column);
    audio_status_indicator_set_volume(status_bar->audio_indicator, volume);
    status_bar->usb = usb_status_indicator_alloc(column);
    usb_status_indicator_set_connected(status_bar->usb, usb);
    status_bar->battery = battery_status_indicator_alloc(column);
    Widget* battery = battery_status_indicator_get_base(status_bar->battery);
    widget_set_ignore_layout(battery, true);
    widget_set_align(battery, AlignBottomMid);
    battery_status_indicator_set_error(status_bar->battery, false);
    status_bar_show(status_bar, StatusBarBitCharging | StatusBarBitCharge, info, usb, volume);
}

void status_bar_show(StatusBar* status_bar, uint32_t events, const PowerInfo* info, bool usb, float volume) {
    if (events & StatusBarBitCharging) {
        battery_status_indicator_set_charging(status_bar->battery, info->is_charging);
    }
    // The power service reports no voltage before its first reading of the battery.
    if ((events & StatusBarBitCharge) && info->voltage_battery > 0.0f) {
        battery_status_indicator_set_charge(status_bar->battery, status_bar_shown_charge(info));
    }
    if (events & StatusBarBitUsb) {
        usb_status_indicator_set_connected(status_bar->usb, usb);
    }
    if (events & StatusBarBitVolume) {
        audio_status_indicator_set_volume(status_bar->audio_indicator, volume);
    }
}

WifiStatusIndicatorState status_bar_wifi_indicator_state(WifiState state) {
    switch (state) {
    case WifiStateConnected:
        return WifiStatusIndicatorStateConnected;
    case WifiStateConnecting:
    case WifiStateDisconnecting:
    case WifiStateReconnecting:
        return WifiStatusIndicatorStateConnecting;
    case WifiStateDisconnected:
        return WifiStatusIndicatorStateDisconnected;
    default:
        return WifiStatusIndicatorStateUnknown;
    }
}

BleStatusIndicatorState status_bar_ble_indicator_state(BleServiceStatus status) {
    switch (status) {
    case BleServiceStatusAdvertising:
    case BleServiceStatusConnectable:
        return BleStatusIndicatorStateConnectable;
    case BleServiceStatusConnected:
        return BleStatusIndicatorStateConnected;
    case BleServiceStatusError:
        return BleStatusIndicatorStateDisconnected;
    default:
        return BleStatusIndicatorStateUnknown;
    }
}

uint8_t status_bar_shown_charge(const PowerInfo* info) {
    return info->is_full_charged ? 100 : info->charge > 100 ? 100 : info->charge;
}

