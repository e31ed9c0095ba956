// GET /api/status and /api/status/<section>: the device's identity, firmware, uptime and power.

#include "http_api_private.h"

#include <power.h>
#include <sl_info.h>
#include <updater.h>
#include <version.h>
#include <vexo_hal_rtc.h>
#include <vexo_hal_version.h>

#include <core/record.h>
#include <core/state.h>

#include <cstring>
#include <ctime>

namespace {

struct StatusCtx {
    // The clock when the server started.
    time_t boot_time;
};

// Appends one complete JSON object to `out`, with no comma or line end around it, so that the same
// text serves alone or inside the full status. False fails the whole request.
typedef bool (*StatusWriter)(VexoString* out, const StatusCtx* ctx);

// A key of the co-processor's information list (its MAC addresses, its firmware), when the list
// has come in whole: before that, and for a key it lacks, the key is left out.
bool coprocessor_info(const char* key, VexoString* value) {
    // The component publishes its record once at start and keeps it: once there, opening never waits.
    if(!vexo_record_exists(RECORD_SL_INFO)) return false;
    // `text` points at something the service handed out, so it goes into `value` before the record
    // is closed. When the key is not found, `value` keeps what it held.
    auto* info = static_cast<SlInfo*>(vexo_record_open(RECORD_SL_INFO));
    const char* text = nullptr;
    const bool found = sl_info_get_value(info, key, &text) == SlInfoStatusOk;
    if(found) vexo_string_set_str(value, text);
    vexo_record_close(RECORD_SL_INFO);
    return found;
}

// Appends "key":"text". Only the text is escaped, so the key must be a plain literal; the quotes
// around the text come from http_json_escape_cat().
void cat_key(VexoString* out, const char* key, const char* text) {
    vexo_string_cat_printf(out, "\"%s\":", key);
    http_json_escape_cat(out, text);
}

// Writes the serial number and the USB address in every case; the radio addresses and the OTP
// details only when they are available.
bool status_get_device(VexoString* out, const StatusCtx*) {
    vexo_string_cat_str(out, "{\"serial_number\":\"");
    const uint8_t* uid = vexo_hal_version_uid();
    // Two digits for each byte keep the leading zeros, so the serial number always has the same
    // length: 0a ff gives "0aff".
    for(size_t i = 0; i < vexo_hal_version_uid_size(); i++) vexo_string_cat_printf(out, "%02x", uid[i]);
    const uint8_t* mac = vexo_hal_version_get_usb_mac();
    // The first quote closes the serial number's string, left open for the loop.
    vexo_string_cat_printf(out, "\",\"usb_mac\":\"%02x:%02x:%02x:%02x:%02x:%02x\"", mac[0], mac[1], mac[2], mac[3],
                           mac[4], mac[5]);
    VexoString* value = vexo_string_alloc();
    if(coprocessor_info("sl_wifi_mac", value)) {
        // The comma is written together with the optional key, so a missing address leaves no
        // stray comma in the object.
        vexo_string_push_back(out, ',');
        cat_key(out, "wifi_mac", vexo_string_get_cstr(value));
    }
    if(coprocessor_info("sl_ble_mac", value)) {
        vexo_string_push_back(out, ',');
        cat_key(out, "ble_mac", vexo_string_get_cstr(value));
    }
    vexo_string_free(value);
    // All four OTP blocks have to be valid for "otp_valid" to be true. The model and the timestamp
    // are added on the same condition, so a client finds them exactly when the flag is true.
    const bool identity = vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp1) &&
                          vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp2) &&
                          vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp3);
    const bool signed_identity = identity && vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp4);
    vexo_string_cat_printf(out, ",\"otp_valid\":%s", signed_identity ? "true" : "false");
    if(signed_identity) {
        vexo_string_push_back(out, ',');
        cat_key(out, "otp_model", vexo_hal_version_get_model_code());
        vexo_string_cat_printf(out, ",\"otp_timestamp\":%lu",
                               static_cast<unsigned long>(vexo_hal_version_get_hw_timestamp()));
    }
    vexo_string_push_back(out, '}');
    return true;
}

// Some commas are part of the format strings and others are pushed separately; a field added here
// must leave exactly one between neighbours.
bool status_get_firmware(VexoString* out, const StatusCtx*) {
    const Version* version = version_get();
    vexo_string_push_back(out, '{');
    cat_key(out, "version", version_get_version(version));
    vexo_string_cat_printf(out, ",\"target\":%u,", version_get_target(version));
    cat_key(out, "branch", version_get_gitbranch(version));
    vexo_string_push_back(out, ',');
    cat_key(out, "build_date", version_get_builddate(version));
    VexoString* hash = vexo_string_alloc_set_str(version_get_githash(version));
    // A build from a modified tree is marked in the hash itself, as in "1a2b3c4-dirty".
    if(version_get_dirty_flag(version)) vexo_string_cat_str(hash, "-dirty");
    vexo_string_push_back(out, ',');
    cat_key(out, "commit_hash", vexo_string_get_cstr(hash));
    // The string is used again for the co-processor's version, which is possible only because the
    // commit hash is already in the reply.
    if(coprocessor_info("sl_nwp_firmware", hash)) {
        vexo_string_push_back(out, ',');
        cat_key(out, "nwp_version", vexo_string_get_cstr(hash));
    }
    vexo_string_free(hash);
    vexo_string_push_back(out, '}');
    return true;
}

// Until the updater has published its record its setting is unknown, and the section fails
// rather than guess: the server never waits for a record, nor for the updater's thread, which may
// be busy with a check or an install for a long while.
bool status_get_system(VexoString* out, const StatusCtx* ctx) {
    if(!vexo_record_exists(RECORD_UPDATER)) return false;
    auto* updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    UpdaterSettingsV1 settings{};
    vexo_state_get(updater_get_settings_state(updater), &settings);
    // The settings are a local copy by now, so the record need not stay open while the text is
    // made.
    vexo_record_close(RECORD_UPDATER);
    VexoString* uptime = vexo_string_alloc();
    // Days, hours, minutes and seconds: 90061000 ms reads "01d 01h 01m 01s". The text has only
    // digits, letters and spaces, so it is printed below without escaping.
    http_api_format_uptime(web_server_uptime_ms(), uptime);
    vexo_string_cat_printf(out, "{\"api_semver\":\"%u.%u.%u\",", WEB_SERVER_API_VERSION_MAJOR,
                           WEB_SERVER_API_VERSION_MINOR, WEB_SERVER_API_VERSION_PATCH);
    // The width of time_t depends on the platform; the cast makes it fit "%lld".
    vexo_string_cat_printf(out, "\"uptime\":\"%s\",\"boot_time\":%lld,\"auto_update_enabled\":%s}",
                           vexo_string_get_cstr(uptime), static_cast<long long>(ctx->boot_time),
                           settings.autoupdate_enabled ? "true" : "false");
    vexo_string_free(uptime);
    return true;
}

// The figures of the power service's last reading, which it publishes once a second: asking the
// service instead would hold this thread, and every connection on it, until the power thread had
// its turn.
bool status_get_power(VexoString* out, const StatusCtx*) {
    if(!vexo_record_exists(POWER_RECORD)) return false;
    auto* power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    PowerInfo info = {};
    vexo_state_get(power_get_info_state(power), &info);
    vexo_record_close(POWER_RECORD);
    // Charging is tested first, so a full battery that is not being charged reads "discharging";
    // "charged" needs both flags.
    const char* state = !info.is_charging ? "discharging" : info.is_full_charged ? "charged" : "charging";
    // The casts give each figure the type its format expects. The current is printed as signed,
    // the voltages as unsigned.
    vexo_string_cat_printf(out,
                           "{\"state\":\"%s\",\"battery_charge\":%u,\"battery_voltage\":%lu,\"usb_voltage\":%lu,"
                           "\"battery_current\":%ld}",
                           state, info.charge, static_cast<unsigned long>(info.voltage_battery),
                           static_cast<unsigned long>(info.voltage_usb), static_cast<long>(info.current_battery));
    return true;
}

// One part of the status: its name is both the path below "/api/status" and the key in the full
// reply.
struct StatusSection {
    const char* name;
    StatusWriter writer;
};

// The full reply lists its sections in this order.
constexpr StatusSection kStatusHandlers[] = {
    {"device", status_get_device},
    {"firmware", status_get_firmware},
    {"system", status_get_system},
    {"power", status_get_power},
};

// Reads the clock once, when the route's context is made. Setting the clock later does not move
// the "boot_time" that is reported.
void* status_alloc() {
    return new StatusCtx{static_cast<time_t>(vexo_hal_rtc_get_timestamp())};
}

void status_free(void* context) {
    delete static_cast<StatusCtx*>(context);
}

// With an empty path it writes every section into one object, with a section's name that section
// alone. Either way the body is built completely before anything is sent, so a failure can still
// become a clean 500.
bool status_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage*, void* context) {
    const auto* ctx = static_cast<const StatusCtx*>(context);
    const StatusSection* only = nullptr;
    if(!vexo_string_empty(path)) {
        for(const StatusSection& section : kStatusHandlers) {
            if(vexo_string_equal_str(path, section.name)) only = &section;
        }
        // Tested before the method, so an unknown name is declined and not answered with 405: a
        // later row may still take it.
        if(only == nullptr) return false;
    }
    // The route takes any method so that this answer can be given.
    if(method != HttpMethodGet) {
        http_reply_405_method_not_allowed(conn, HttpMethodGet);
        return true;
    }
    VexoString* body = vexo_string_alloc();
    bool written = true;
    if(only != nullptr) {
        written = only->writer(body, ctx);
    } else {
        vexo_string_push_back(body, '{');
        for(const StatusSection& section : kStatusHandlers) {
            // The first section is told by its address; every other one gets a comma before it.
            if(&section != &kStatusHandlers[0]) vexo_string_push_back(body, ',');
            vexo_string_cat_printf(body, "\"%s\":", section.name);
            // After a failure the remaining writers are skipped. The keys still added leave text
            // that is not valid JSON, but it is never sent: one failed section makes the whole
            // reply a 500. While the updater has no record, for example, "/api/status" fails
            // although "/api/status/power" can succeed.
            written = written && section.writer(body, ctx);
        }
        vexo_string_push_back(body, '}');
    }
    if(written) {
        vexo_string_push_back(body, '\n');
        http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
    } else {
        http_reply_error(conn, 500, "Failed to get status");
    }
    // Reached on success and failure alike; the early returns above come before the allocation.
    vexo_string_free(body);
    return true;
}

} // namespace

const HttpHandler http_api_status_handler = {.uri = "status",
                                             .method = HttpMethodAny,
                                             .type = HttpHandlerCustom,
                                             .ctx_alloc = status_alloc,
                                             .ctx_free = status_free,
                                             .on_request = status_callback};
