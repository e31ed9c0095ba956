// The update each service value gives: pure functions from the services' types to the stream's.

#include "state_publisher_private.h"
#include "state_update_blob.h"

#include <toolbox/tzutil.h>

#include <core/check.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The size comes from the array's type, so it cannot disagree with the field. Longer text is cut
// to N - 1 characters and always terminated: a field of 8 bytes keeps 7. The "%s" format keeps
// percent signs in names as plain text. Callers must replace a null text before the call.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    snprintf(out, N, "%s", text);
}

// Mapped by name, so the two enums may number their modes differently; a mode without a case is
// reported as unknown.
ZUN_State_WifiSecurity wifi_security(WifiSecurityMode mode) {
    switch(mode) {
    case WifiSecurityModeOpen: return ZUN_State_WifiSecurity_OPEN;
    case WifiSecurityModeWpa: return ZUN_State_WifiSecurity_WPA;
    case WifiSecurityModeWpa2: return ZUN_State_WifiSecurity_WPA2;
    case WifiSecurityModeWep: return ZUN_State_WifiSecurity_WEP;
    case WifiSecurityModeWpaWpa2Mixed: return ZUN_State_WifiSecurity_WPA_WPA2;
    case WifiSecurityModeWpa3: return ZUN_State_WifiSecurity_WPA3;
    case WifiSecurityModeWpa3Transition: return ZUN_State_WifiSecurity_WPA2_WPA3;
    default: return ZUN_State_WifiSecurity_UNKNOWN;
    }
}

// The states in which the device is on (or on its way to or from) a network.
bool wifi_connection_status(WifiState state, ZUN_State_WifiConnectionStatus* status) {
    // The status is written only when the result is true. A false result covers the disconnected
    // state as well as any other, and state_update_from_wifi tells these apart.
    switch(state) {
    case WifiStateConnected: *status = ZUN_State_WifiConnectionStatus_CONNECTED; return true;
    case WifiStateConnecting: *status = ZUN_State_WifiConnectionStatus_CONNECTING; return true;
    case WifiStateDisconnecting: *status = ZUN_State_WifiConnectionStatus_DISCONNECTING; return true;
    case WifiStateReconnecting: *status = ZUN_State_WifiConnectionStatus_RECONNECTING; return true;
    default: return false;
    }
}

// The installer's status 11 (a bundle whose security does not match) has no value of its own on
// the wire: it goes out as the general failure, never as anything that could read as success.
ZUN_Update_UpdateStatus update_status(UpdaterStatus status) {
    // Up to this value both enums must use the same numbers, since the status is passed on by a
    // cast. Above it the numbering is not relied on and each status is mapped by name, so a status
    // added later falls to the general failure until it gets a case.
    if(status <= UpdaterStatusInstallationPrepareManifestInvalid) return static_cast<ZUN_Update_UpdateStatus>(status);
    switch(status) {
    case UpdaterStatusInstallationPrepareSessionConfigSetupFailure:
        return ZUN_Update_UpdateStatus_INSTALLATION_PREPARE_SESSION_CONFIG_SETUP_FAILURE;
    case UpdaterStatusInstallationPreparePointerSetupFailure:
        return ZUN_Update_UpdateStatus_INSTALLATION_PREPARE_POINTER_SETUP_FAILURE;
    default: return ZUN_Update_UpdateStatus_UNKNOWN_FAILURE;
    }
}

// The first switch key gives position 0 and the key numbered two higher gives 2. This holds only
// while the switch keys are numbered in the order of the stream's positions, and only for the keys
// that state_update_from_input lets through.
ZUN_Input_SwitchPosition switch_position(InputKey key) {
    return static_cast<ZUN_Input_SwitchPosition>(key - InputKeyKuvo);
}

} // namespace

// The kind is the tag of the union member that the caller fills in next. It also indexes the
// per-kind arrays of the transports and the publisher, so a value outside 1 to kStateUpdateKindMax
// must not get further. The memory comes from malloc because shared_update_unref releases it with
// free.
ZUN_State_StateUpdate* state_update_alloc(pb_size_t kind) {
    vexo_check(kind >= 1 && kind <= kStateUpdateKindMax);
    // Zero is every field's proto3 default.
    auto* update = static_cast<ZUN_State_StateUpdate*>(malloc(sizeof(ZUN_State_StateUpdate)));
    // The converters rely on this: fields, counts and has_ flags they leave alone are zero, and
    // text they do not write is empty.
    memset(update, 0, sizeof(*update));
    update->which_state = kind;
    return update;
}

ZUN_State_StateUpdate* state_update_from_brightness(const BrightnessControlState* state) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_brightness_tag);
    ZUN_State_Brightness& brightness = update->state.brightness;
    // Automatic mode carries no level of its own, so the user's setting is sent only in manual
    // mode. The effective brightness below is sent in both.
    if(state->mode == BrightnessControlBrightnessModeAuto) {
        brightness.which_setting = ZUN_State_Brightness_automatic_tag;
    } else {
        brightness.which_setting = ZUN_State_Brightness_manual_tag;
        brightness.setting.manual.brightness = state->brightness_setting;
    }
    brightness.actual_brightness = state->effective_brightness;
    return update;
}

ZUN_State_StateUpdate* state_update_from_power(const PowerInfo* info) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_power_tag);
    update->state.power.which_state = ZUN_State_Power_known_tag;
    ZUN_State_PowerState& known = update->state.power.state.known;
    // Full counts only while charging: a battery flagged as full but no longer charging is
    // reported as discharging.
    known.battery_status = info->is_charging && info->is_full_charged ? ZUN_State_BatteryStatus_CHARGED
                           : info->is_charging                        ? ZUN_State_BatteryStatus_CHARGING
                                                                      : ZUN_State_BatteryStatus_DISCHARGING;
    known.battery_charge_percent = info->charge;
    // Converting a negative float to an unsigned integer is undefined in C++, so a reading of -3.5
    // is raised to 0 first. The fraction is dropped: 4123.7 becomes 4123. The USB voltage gets the
    // same treatment, while the current is passed on without a lower limit.
    known.battery_voltage_mv = uint32_t(std::max(0.0f, info->voltage_battery));
    known.battery_current_ma = info->current_battery;
    known.usb_voltage_mv = uint32_t(std::max(0.0f, info->voltage_usb));
    return update;
}

ZUN_State_StateUpdate* state_update_from_time_settings(const TimeSettings* settings, const DateTime* rtc_now) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_timezone_tag);
    ZUN_State_Timezone& timezone = update->state.timezone;
    const utz_zone_t& zone = settings->timezone;
    // A zone without a name is sent with an empty one, and the lookup below is skipped for it.
    copy_text(timezone.name, zone.name != nullptr ? zone.name : "");
    // The stored base offset keeps its minutes positive: -03:30 is hours -4, minutes 30.
    timezone.offset = int32_t(zone.offset.hours) * 60 + int32_t(zone.offset.minutes);
    TzutilTzInfo info{};
    // If the zone is not found, the abbreviation stays empty and the update still goes out with
    // its name and offset.
    if(zone.name != nullptr && tzutil_get_info_by_name(zone.name, rtc_now, &info)) {
        tzutil_get_abbr(&info, timezone.abbr, sizeof(timezone.abbr));
    }
    return update;
}

ZUN_State_StateUpdate* state_update_from_audio_volume(float volume) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_audio_volume_tag);
    // Out-of-range volumes are limited first, so 1.7 gives 100 and -0.2 gives 0. Rounding to the
    // nearest percent turns 0.456 into 46, where a plain cast would give 45.
    update->state.audio_volume.volume = uint32_t(std::lround(std::clamp(volume, 0.0f, 1.0f) * 100.0f));
    return update;
}

ZUN_State_StateUpdate* state_update_from_device_name(const char* name) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_device_name_tag);
    // The name is copied, so the update does not depend on the notification's text after the
    // callback returns.
    copy_text(update->state.device_name.name, name);
    return update;
}

ZUN_State_StateUpdate* state_update_from_wifi(const WifiInfo* info) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_wifi_tag);
    ZUN_State_Wifi& wifi = update->state.wifi;
    ZUN_State_WifiConnectionStatus status{};
    // Without a connection only the kind of state is sent, with no network details or addresses.
    // Any state other than disconnected that the helper does not know goes out as unknown.
    if(!wifi_connection_status(info->state, &status)) {
        wifi.which_wifi_state =
            info->state == WifiStateDisconnected ? ZUN_State_Wifi_disconnected_tag : ZUN_State_Wifi_unknown_tag;
        return update;
    }
    // The stream's connected member stands for all four states the helper accepts, so a device
    // that is still connecting gets here too; the status field tells them apart.
    wifi.which_wifi_state = ZUN_State_Wifi_connected_tag;
    ZUN_State_WifiStateConnected& connected = wifi.wifi_state.connected;
    connected.status = status;
    // An SSID may fill its whole array and leave no room for a terminator. The extra zero byte
    // ends the string before copy_text reads it.
    char ssid[sizeof(info->ssid) + 1] = {};
    memcpy(ssid, info->ssid, sizeof(info->ssid));
    copy_text(connected.ssid, ssid);
    const uint8_t* b = info->bssid;
    snprintf(connected.bssid, sizeof(connected.bssid), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4],
             b[5]);
    connected.channel = info->channel;
    connected.rssi = info->rssi;
    connected.security = wifi_security(info->security_mode);
    // An IPv6 configuration is not reported.
    if(info->ip_config.type == WifiIpTypeV4) {
        // The count starts at zero from the allocation, so this fills entry 0 and leaves the count
        // at 1. With no IPv4 configuration it stays 0 and no address is sent.
        ZUN_State_IpAddress& entry = wifi.ip_addresses[wifi.ip_addresses_count++];
        entry.protocol = ZUN_State_IpAddress_Protocol_IPV4;
        // Any management other than static is reported as DHCP.
        entry.method = info->ip_config.mgmt == WifiIpManagementStatic ? ZUN_State_IpAddress_Method_STATIC
                                                                      : ZUN_State_IpAddress_Method_DHCP;
        wifi_format_ipv4(&info->ip_config.ip4.address, entry.address, sizeof(entry.address));
        wifi_format_ipv4(&info->ip_config.ip4.gateway, entry.gateway, sizeof(entry.gateway));
        wifi_format_ipv4(&info->ip_config.ip4.mask, entry.netmask, sizeof(entry.netmask));
    }
    return update;
}

ZUN_State_StateUpdate* state_update_from_matter(const MatterCommissionedFabrics* fabrics) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_matter_tag);
    ZUN_State_Matter& matter = update->state.matter;
    matter.fabric_count = fabrics->count;
    // A time of 0 means that there is no commissioning status to report. The has_ flag then stays
    // false, which keeps the nested message off the stream, and only the fabric count goes out.
    if(fabrics->last_status_at != 0) {
        matter.has_state = true;
        // Passed on by number, so the two enums must agree.
        matter.state.status = static_cast<ZUN_State_MatterCommissioningStatus>(fabrics->last_status);
        matter.state.timestamp = fabrics->last_status_at;
    }
    return update;
}

ZUN_State_StateUpdate* state_update_from_updater_state(const UpdaterUpdateState* state) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_update_state_tag);
    // Event and action are cast and need equal numbering on both sides. The status goes through
    // update_status because its numbering matches only in part.
    update->state.update_state.event = static_cast<ZUN_Update_UpdateEvent>(state->event);
    update->state.update_state.action = static_cast<ZUN_Update_UpdateAction>(state->action);
    update->state.update_state.status = update_status(state->status);
    return update;
}

ZUN_State_StateUpdate* state_update_from_check_state(const UpdaterCheckState* state, const char* version) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_update_check_tag);
    ZUN_Update_CheckState& check = update->state.update_check;
    // The version exists only for an available update. Every other result is sent as unavailable
    // with a reason, and one that is neither "not available" nor a failure counts as idle.
    if(state->result == UpdaterCheckResultAvailable) {
        check.which_status = ZUN_Update_CheckState_available_tag;
        copy_text(check.status.available.version, version != nullptr ? version : "");
        return update;
    }
    check.which_status = ZUN_Update_CheckState_unavailable_tag;
    check.status.unavailable.reason = state->result == UpdaterCheckResultNotAvailable ? ZUN_Update_CheckError_NOT_AVAILABLE
                                      : state->result == UpdaterCheckResultFailure    ? ZUN_Update_CheckError_FAILURE
                                                                                      : ZUN_Update_CheckError_IDLE;
    return update;
}

ZUN_State_StateUpdate* state_update_from_updater_settings(const UpdaterSettingsV1* settings) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_auto_update_state_tag);
    ZUN_Update_AutoUpdateState& state = update->state.auto_update_state;
    state.enabled = settings->autoupdate_enabled;
    // Set unconditionally, so the interval is sent even when automatic updates are off or both
    // ends are zero.
    state.has_interval = true;
    state.interval.start = settings->autoupdate_interval_start;
    state.interval.end = settings->autoupdate_interval_end;
    return update;
}

// Returns null for events the stream has no form for, and schedule_for_all drops those. The event
// is built on the stack and the update allocated only at the end, so the early returns have
// nothing to free.
ZUN_State_StateUpdate* state_update_from_input(const InputEvent* event) {
    const bool press = event->type == InputTypePress;
    // Only the press and release themselves count; other event types derived from a key are left
    // out.
    if(!press && event->type != InputTypeRelease) return nullptr;
    ZUN_Input_InputEvent input = ZUN_Input_InputEvent_init_zero;
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        // One encoder step arrives as a key press and release. Counting only the press gives a
        // single +1 or -1; counting both would report every step twice.
        if(!press) return nullptr;
        input.which_event = ZUN_Input_InputEvent_encoder_event_tag;
        input.event.encoder_event.delta = event->key == InputKeyUp ? 1 : -1;
        break;
    case InputKeyOk:
    case InputKeyBack:
    case InputKeyStart:
        // Buttons send press and release alike, so the receiver can tell how long one is held.
        input.which_event = ZUN_Input_InputEvent_button_event_tag;
        input.event.button_event.button = event->key == InputKeyOk     ? ZUN_Input_Button_OK
                                          : event->key == InputKeyBack ? ZUN_Input_Button_BACK
                                                                       : ZUN_Input_Button_START;
        input.event.button_event.action = press ? ZUN_Input_ButtonAction_PRESS : ZUN_Input_ButtonAction_RELEASE;
        break;
    case InputKeyKuvo:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        // A switch reports the position it has moved to, and the press alone says that; the
        // release of a position adds nothing.
        if(!press) return nullptr;
        input.which_event = ZUN_Input_InputEvent_switch_event_tag;
        input.event.switch_event.position = switch_position(event->key);
        break;
    default: return nullptr;
    }
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_input_tag);
    update->state.input = input;
    return update;
}

ZUN_State_StateUpdate* state_update_from_timer_json(const char* json, size_t length) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_timer_tag);
    update->state.timer.has_json = true;
    update->state.timer.json.compression = ZUN_Util_Compression_PLAIN;
    // The blob is memory of its own, so freeing the update alone would leak it. That is why
    // shared_update_unref calls state_publisher_free_state_update before free.
    update->state.timer.json.data = state_update_blob_alloc(json, length);
    return update;
}

ZUN_State_StateUpdate* state_update_from_ble(const BleState* state) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_ble_tag);
    ZUN_State_Ble_Ble& ble = update->state.ble;
    // Passed on by number, so both enums must list the service states alike.
    ble.status = static_cast<ZUN_State_Ble_ServiceStatus>(state->status);
    // The remote address is read only while connected. In other states the has_ flag stays false
    // and no address is sent.
    if(state->status == BleServiceStatusConnected) {
        ble.has_remote_address = true;
        // The source holds exactly BLE_REMOTE_ADDRESS_SIZE characters and is not relied on to be
        // terminated; the extra zero byte ends the copy.
        char address[BLE_REMOTE_ADDRESS_SIZE + 1] = {};
        memcpy(address, state->remote_device_address, BLE_REMOTE_ADDRESS_SIZE);
        copy_text(ble.remote_address, address);
    }
    return update;
}

// The screen is always given as the front one. Width, height and pixel format are passed on as the
// streamer gives them, so the pixel format numbers must match the stream's.
ZUN_State_StateUpdate* state_update_from_frame(const ScreenStreamerFrame* frame) {
    ZUN_State_StateUpdate* update = state_update_alloc(ZUN_State_StateUpdate_frame_tag);
    ZUN_Frame_Frame& out = update->state.frame;
    out.screen = ZUN_Frame_Screen_FRONT;
    out.width = frame->width;
    out.height = frame->height;
    out.pixel_format = static_cast<ZUN_Frame_PixelFormat>(frame->pixel_format);
    // Only run-length compression is told apart; anything else is labelled plain, so a new
    // compression in the streamer needs its own value here or receivers would misread the data.
    out.encoding = frame->compression == ScreenStreamerCompressionRLE ? ZUN_Frame_Encoding_RUN_LENGTH
                                                                      : ZUN_Frame_Encoding_PLAIN;
    // The streamer's buffer is valid only during its callback.
    out.data = state_update_blob_alloc(frame->data, frame->data_size);
    return update;
}
