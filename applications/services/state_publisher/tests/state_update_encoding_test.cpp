// The device-state messages byte for byte: each row builds updates from a service's value as the
// publisher does and encodes them in one State; the bytes must equal what protoc makes of the
// expected text kept beside this file (tests/encoding/<row>.txtpb, encoded at build time).

#include "korvane_paths.h"
#include "state_publisher_private.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Every row of kCases is encoded with this one time, so the expected files hold it too: a new
// value here means changing all of them. It needs more than 32 bits, so a time cut to 32 bits
// would show up in the bytes.
constexpr uint64_t kTimestamp = 1767225600123;

// 2026-01-15 12:00 UTC: standard time in both hemispheres' northern zones.
DateTime winter_noon() {
    // The empty braces zero whatever else DateTime holds beyond the date and time set below, so
    // the rows do not depend on leftover memory.
    DateTime dt{};
    dt.date = utz_date_init(2026, 1, 15);
    dt.time = utz_time_t{12, 0, 0};
    return dt;
}

// Reads one expected message whole; binary mode keeps the bytes untranslated. A missing file is
// reported with the row's name but does not stop the test: the result is then an empty vector,
// which goes on to the comparison in the caller.
std::vector<uint8_t> golden(const std::string& name) {
    std::ifstream file(std::string(KORVANE_ENCODING_GOLDEN_DIR) + "/" + name + ".bin", std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The bytes are stored in the order an address is written: ipv4(192, 168, 1, 23) has 192 in
// bytes[0] and 23 in bytes[3].
WifiIpv4 ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    WifiIpv4 address{};
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

// Starts from zero, so the BSSID, channel, RSSI and addresses stay zero unless a row sets them
// afterwards. snprintf cuts a name that is too long for the field and still terminates it.
WifiInfo wifi_info(WifiState state, const char* ssid, WifiSecurityMode security, WifiIpType type, WifiIpManagement mgmt) {
    WifiInfo info{};
    info.state = state;
    snprintf(info.ssid, sizeof(info.ssid), "%s", ssid);
    info.security_mode = security;
    info.ip_config.type = type;
    info.ip_config.mgmt = mgmt;
    return info;
}

// Looks the zone up in the time zone library by name. A name it does not know is recorded as a
// failure, but the row carries on with what is in the settings.
TimeSettings zone_settings(const char* name) {
    TimeSettings settings{};
    EXPECT_TRUE(utz_get_zone_by_name(name, &settings.timezone)) << name;
    return settings;
}

// The last two fields are the same for every event, so rows differ only in the key and the type.
InputEvent key(InputKey key, InputType type) {
    return InputEvent{key, type, 0, 1};
}

using Updates = std::vector<ZUN_State_StateUpdate*>;

// The name does two jobs: it picks the expected file and labels failures. Updates come from a
// function rather than a stored list because each one is created when its row runs and is used up
// by it. A null error means that the State is encoded without one.
struct EncodingCase {
    const char* name;
    std::function<Updates()> build;
    const ZUN_Error_Error* error = nullptr;
};

// The error_message row keeps a pointer to this object, so it has to live as long as the table.
// ErrorMessageCarriesTheTimeAndTheErrorOnly compares with the same expected file and so has to
// pass the same cause and severity.
const ZUN_Error_Error kResourceLimit = {ZUN_Error_Cause_RESOURCE_LIMIT, ZUN_Error_Severity_FATAL};

// Each builder fills its input in local variables and returns only the updates. Those locals are
// gone by the time the State is encoded, so an update must not point back into them. A new row
// also needs an expected text of the same name.
const EncodingCase kCases[] = {
    {"brightness_automatic", [] {
         // The two levels differ, so swapping them would change the bytes; the manual row below
         // uses 55 for both.
         const BrightnessControlState state{BrightnessControlBrightnessModeAuto, 70, 40};
         return Updates{state_update_from_brightness(&state)};
     }},
    {"brightness_manual", [] {
         const BrightnessControlState state{BrightnessControlBrightnessModeManual, 55, 55};
         return Updates{state_update_from_brightness(&state)};
     }},
    {"power_charged", [] {
         // Both flags are set here, while the next row keeps the full flag and drops the charging
         // one. The voltages have fractions, so the row also pins down what becomes of them in the
         // message.
         PowerInfo info{};
         info.is_charging = true;
         info.is_full_charged = true;
         info.charge = 100;
         info.current_battery = 250;
         info.voltage_battery = 4199.9f;
         info.voltage_usb = 5020.7f;
         return Updates{state_update_from_power(&info)};
     }},
    {"power_discharging", [] {
         PowerInfo info{};
         info.is_full_charged = true;  // full but not charging: discharging
         info.charge = 37;
         // A negative current, so the sign has to survive the encoding. The USB voltage is left at
         // zero.
         info.current_battery = -300;
         info.voltage_battery = 3700.0f;
         return Updates{state_update_from_power(&info)};
     }},
    {"timezone_plus_0545", [] {
         // Nepal is 5 hours 45 minutes ahead of UTC, so an offset kept in whole or half hours
         // could not match.
         const TimeSettings settings = zone_settings("Katmandu");
         const DateTime now = winter_noon();
         return Updates{state_update_from_time_settings(&settings, &now)};
     }},
    {"timezone_minus_0330", [] {
         // Newfoundland is 3 hours 30 minutes behind UTC in winter: the minus sign has to cover
         // the minutes as well as the hours. A summer date would give another offset.
         const TimeSettings settings = zone_settings("St Johns");
         const DateTime now = winter_noon();
         return Updates{state_update_from_time_settings(&settings, &now)};
     }},
    {"timezone_unknown_zone", [] {
         TimeSettings settings{};
         // The name and offset are set by hand, without the lookup in zone_settings, which would
         // record a failure for a name it does not find.
         settings.timezone.name = "Nowhere";
         settings.timezone.offset = utz_offset_t{0, 1};
         const DateTime now = winter_noon();
         return Updates{state_update_from_time_settings(&settings, &now)};
     }},
    {"audio_volume", [] { return Updates{state_update_from_audio_volume(0.555f)}; }},
    {"device_name", [] { return Updates{state_update_from_device_name("KUVO Bar")}; }},
    {"wifi_connecting_dhcp", [] {
         WifiInfo info = wifi_info(WifiStateConnecting, "HomeNet", WifiSecurityModeWpa2, WifiIpTypeV4,
                                   WifiIpManagementDynamic);
         const uint8_t bssid[] = {0x02, 0x11, 0x22, 0x33, 0x4A, 0x5B};
         memcpy(info.bssid, bssid, sizeof(bssid));
         info.channel = 6;
         info.rssi = -48;
         info.ip_config.ip4 = {ipv4(192, 168, 1, 23), ipv4(192, 168, 1, 1), ipv4(255, 255, 255, 0)};
         return Updates{state_update_from_wifi(&info)};
     }},
    {"wifi_connecting_static", [] {
         WifiInfo info = wifi_info(WifiStateConnecting, "Office", WifiSecurityModeWpa3Transition, WifiIpTypeV4,
                                   WifiIpManagementStatic);
         // Only the last byte is set; the five before it stay zero from wifi_info.
         info.bssid[5] = 1;
         info.channel = 11;
         info.rssi = -70;
         info.ip_config.ip4 = {ipv4(10, 0, 3, 50), ipv4(10, 0, 3, 1), ipv4(255, 255, 0, 0)};
         return Updates{state_update_from_wifi(&info)};
     }},
    {"wifi_ipv6", [] {
         WifiInfo info = wifi_info(WifiStateConnected, "Lab", WifiSecurityModeOpen, WifiIpTypeV6, WifiIpManagementDynamic);
         info.channel = 1;
         info.rssi = -30;
         // The type selects IPv6, and only the first byte of the address is set, so the rest of it
         // is zeros.
         info.ip_config.ip6.global.bytes[0] = 0x20;
         return Updates{state_update_from_wifi(&info)};
     }},
    {"wifi_disconnected", [] {
         const WifiInfo info = wifi_info(WifiStateDisconnected, "", WifiSecurityModeOpen, WifiIpTypeV4, 0);
         return Updates{state_update_from_wifi(&info)};
     }},
    {"matter_no_status", [] {
         // The status is Complete here as in the next row, but the last field is zero where the
         // next row has a time: the pair covers both cases of that field.
         const MatterCommissionedFabrics fabrics{2, MatterCommissioningStatusComplete, 0};
         return Updates{state_update_from_matter(&fabrics)};
     }},
    {"matter_status", [] {
         const MatterCommissionedFabrics fabrics{1, MatterCommissioningStatusComplete, 1767225000000};
         return Updates{state_update_from_matter(&fabrics)};
     }},
    {"update_state_status_11", [] {
         UpdaterUpdateState state{};
         state.event = UpdaterUpdateEventActionDone;
         state.action = UpdaterUpdateActionInstallationPrepare;
         // The next row has the same event and action, so the two differ in the status alone.
         state.status = UpdaterStatusInstallationPrepareSecurityMismatch;
         return Updates{state_update_from_updater_state(&state)};
     }},
    {"update_state_status_13", [] {
         UpdaterUpdateState state{};
         state.event = UpdaterUpdateEventActionDone;
         state.action = UpdaterUpdateActionInstallationPrepare;
         state.status = UpdaterStatusInstallationPreparePointerSetupFailure;
         return Updates{state_update_from_updater_state(&state)};
     }},
    {"update_check", [] {
         Updates updates;
         // One State carries all four updates, and their order here has to match the expected
         // text. The version is passed for every result, including those that found no update.
         for(UpdaterCheckResult result : {UpdaterCheckResultAvailable, UpdaterCheckResultNotAvailable,
                                          UpdaterCheckResultFailure, UpdaterCheckResultNone}) {
             const UpdaterCheckState state{result, UpdaterCheckEventStop};
             updates.push_back(state_update_from_check_state(&state, "1.4.2"));
         }
         return updates;
     }},
    {"auto_update", [] {
         UpdaterSettingsV1 settings{};
         settings.autoupdate_enabled = true;
         settings.autoupdate_interval_start = 120;
         settings.autoupdate_interval_end = 300;
         return Updates{state_update_from_updater_settings(&settings)};
     }},
    {"input_ok_press_release", [] {
         // Both halves of the press are sent for this key, in this order; for the encoder and the
         // switch a release gives no update.
         const InputEvent press = key(InputKeyOk, InputTypePress);
         const InputEvent release = key(InputKeyOk, InputTypeRelease);
         return Updates{state_update_from_input(&press), state_update_from_input(&release)};
     }},
    {"input_encoder", [] {
         const InputEvent up = key(InputKeyUp, InputTypePress);
         const InputEvent down = key(InputKeyDown, InputTypePress);
         return Updates{state_update_from_input(&up), state_update_from_input(&down)};
     }},
    {"input_switch", [] {
         Updates updates;
         // Presses only, since a release such as that of InputKeyApps yields null and would stop
         // the test at its null check.
         for(InputKey position : {InputKeyKuvo, InputKeyCustom, InputKeyOff, InputKeyApps, InputKeySettings}) {
             const InputEvent event = key(position, InputTypePress);
             updates.push_back(state_update_from_input(&event));
         }
         return updates;
     }},
    {"timer", [] {
         // The length is passed along with the pointer, and the string is destroyed when the
         // builder returns.
         const std::string json = "{\"snapshot\":{}}";
         return Updates{state_update_from_timer_json(json.data(), json.size())};
     }},
    {"ble_connected", [] {
         BleState state{BleServiceStatusConnected, "AA:BB:CC:DD:EE:FF"};
         return Updates{state_update_from_ble(&state)};
     }},
    {"ble_advertising", [] {
         // An address left over from a connection is not sent while advertising.
         BleState state{BleServiceStatusAdvertising, "AA:BB:CC:DD:EE:FF"};
         return Updates{state_update_from_ble(&state)};
     }},
    {"frame", [] {
         // By the count-then-pixel reading in test_gui.cpp this is one record of 127 pixels, out
         // of the 1152 in a 72 by 16 frame. The row is about carrying the bytes, not about a
         // complete picture.
         const uint8_t data[] = {0x7F, 0x01, 0x02, 0x03};
         const ScreenStreamerFrame frame{72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionRLE, data,
                                         sizeof(data)};
         return Updates{state_update_from_frame(&frame)};
     }},
    {"heartbeat", [] { return Updates{}; }},
    {"error_message", [] { return Updates{}; }, &kResourceLimit},
};

// Takes each row from updates to bytes: every update is wrapped in a SharedUpdate, all of them are
// encoded into one message, and the message is compared with the expected file.
TEST(StateUpdateEncoding, EqualsProtocOfTheExpectedText) {
    for(const EncodingCase& row : kCases) {
        std::vector<SharedUpdate*> shared;
        for(ZUN_State_StateUpdate* update : row.build()) {
            // An ASSERT leaves the whole test, so the rows after a failing one are not run; a
            // mismatch of bytes below only marks the row and goes on.
            ASSERT_NE(update, nullptr) << row.name;
            shared.push_back(shared_update_alloc(update));
        }
        // For the heartbeat and error rows the list is empty, so the count is 0 and the data
        // pointer may be null.
        SharedByteArray* message = state_publisher_encode_state(kTimestamp, shared.data(), shared.size(), row.error);
        ASSERT_NE(message, nullptr) << row.name;
        const uint8_t* data = shared_byte_array_get_data(message);
        // Copied out because the data belongs to the message, which is released two lines further
        // on.
        const std::vector<uint8_t> bytes(data, data + shared_byte_array_get_size(message));
        EXPECT_EQ(bytes, golden(row.name)) << row.name;
        shared_byte_array_unref(message);
        for(SharedUpdate* update : shared) shared_update_unref(update);
    }
}

// Events the stream leaves out: repeats of a press, releases of the encoder and the switch, keys
// with no source on the device.
TEST(StateUpdateEncoding, InputEventsLeftOut) {
    const InputEvent left_out[] = {
        key(InputKeyOk, InputTypeShort),       key(InputKeyOk, InputTypeLong), key(InputKeyBack, InputTypeRepeat),
        key(InputKeyUp, InputTypeRelease),     key(InputKeyDown, InputTypeRelease),
        key(InputKeyApps, InputTypeRelease),   key(InputKeyRight, InputTypePress),
        key(InputKeyLeft, InputTypePress),
    };
    for(const InputEvent& event : left_out) {
        // Null is how the builder says that an event is not to be sent, whereas the encoding test
        // treats it as a failure.
        EXPECT_EQ(state_update_from_input(&event), nullptr) << input_get_key_name(event.key) << " "
                                                            << input_get_type_name(event.type);
    }
}

// The serializer is given no time, so the message cannot be compared whole with a file made for
// kTimestamp.
TEST(StateUpdateEncoding, ErrorMessageCarriesTheTimeAndTheErrorOnly) {
    SharedByteArray* message = nullptr;
    // The severity comes before the cause here, the reverse of the order in kResourceLimit. On
    // success the message belongs to the test, which releases it at the end.
    ASSERT_TRUE(state_publisher_serialize_error_message(&message, ZUN_Error_Severity_FATAL, ZUN_Error_Cause_RESOURCE_LIMIT));
    const std::vector<uint8_t> expected = golden("error_message");
    ASSERT_EQ(shared_byte_array_get_size(message), expected.size());
    // Field 1 (the time) differs; the rest is the error alone.
    const uint8_t* data = shared_byte_array_get_data(message);
    // The first byte is the time field's tag. The eight bytes after it are the time itself, in a
    // fixed width, which is why the sizes can be equal although the times are not; the comparison
    // resumes at byte 9.
    EXPECT_EQ(data[0], expected[0]);
    EXPECT_EQ(std::vector<uint8_t>(data + 9, data + expected.size()), std::vector<uint8_t>(expected.begin() + 9, expected.end()));
    shared_byte_array_unref(message);
}

} // namespace
