// /api/smart_home: the Matter switch, commissioning and pairing, and the Matter factory reset.
// Any failure of the Matter service (its co-processor not answering in time) is 503.

#include "http_api_private.h"

#include <matter.h>
#include <vexo_hal_rtc.h>

#include <core/record.h>
#include <core/state.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUnavailable = "Smart home unavailable";

// By MatterSwitchStartupMode.
constexpr const char* kSwitchStartupModes[] = {"off", "on", "toggle", "last"};
// By MatterCommissioningStatus.
constexpr const char* kStatusString[] = {"never_started", "started", "completed_successfully", "failed"};

// Reads the state the service publishes and sends no command to it. The local value starts as
// unknown, and an unknown state is answered with 503, never reported as "off".
void get_switch(HttpConnection* conn, Matter* matter) {
    MatterSwitchState state = MatterSwitchStateUnknown;
    vexo_state_get(matter_get_switch_state(matter), &state);
    if(state == MatterSwitchStateUnknown) {
        http_reply_error(conn, 503, kUnavailable);
        return;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddBoolToObject(object, "state", state == MatterSwitchStateOn);
    http_api_reply_json(conn, object, false);
}

// The position in the table is the enum's value, so the names must keep the order of
// MatterSwitchStartupMode: "toggle" is found at index 2 and becomes mode 2.
MatterSwitchStartupMode startup_mode(const char* name) {
    for(size_t i = 0; i < sizeof(kSwitchStartupModes) / sizeof(kSwitchStartupModes[0]); i++) {
        if(std::strcmp(kSwitchStartupModes[i], name) == 0) return static_cast<MatterSwitchStartupMode>(i);
    }
    // A name outside the table is the first mode.
    return MatterSwitchStartupModeOff;
}

// Sets the switch, its startup mode, or both. Everything is checked before the first command goes
// out, so a 400 means that nothing has changed.
void post_switch(HttpConnection* conn, Matter* matter, const HttpMessage* msg) {
    cJSON* document = http_api_parse_json_body(msg);
    const cJSON* state = cJSON_IsObject(document) ? cJSON_GetObjectItemCaseSensitive(document, "state") : nullptr;
    const cJSON* startup = cJSON_IsObject(document) ? cJSON_GetObjectItemCaseSensitive(document, "startup") : nullptr;
    // A field may be absent but not of the wrong type: {"state":true,"startup":1} is refused whole
    // and the switch stays as it was. A JSON null counts as present, so it is refused too.
    const bool readable = (state == nullptr || cJSON_IsBool(state)) && (startup == nullptr || cJSON_IsString(startup));
    // The branches below send the commands inside their conditions, so their order is the order of
    // execution: first the switch, then the startup mode, and the second only if the first
    // succeeded or was not asked for. A 503 for the startup mode does not take back a switch
    // already set.
    if(!readable || (state == nullptr && startup == nullptr)) {
        http_reply_error(conn, 400, "Bad Request");
    } else if(state != nullptr &&
              matter_set_switch_state(matter, cJSON_IsTrue(state) ? MatterSwitchStateOn : MatterSwitchStateOff) !=
                  MatterStatusOk) {
        http_reply_error(conn, 503, kUnavailable);
    } else if(startup != nullptr &&
              matter_set_switch_startup_mode(matter, startup_mode(startup->valuestring)) != MatterStatusOk) {
        http_reply_error(conn, 503, kUnavailable);
    } else {
        http_reply_ok(conn);
    }
    // Deleted last because the startup name is read from it until then. cJSON_Delete() accepts the
    // NULL of an unreadable body.
    cJSON_Delete(document);
}

bool api_smart_home_switch_callback(const VexoString* path, HttpMethod method, HttpConnection* conn,
                                    const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    auto* matter = static_cast<Matter*>(http_api_open_service(conn, RECORD_MATTER));
    if(matter == nullptr) return true;
    // The row admits GET and POST alone, so the other branch is POST.
    if(method == HttpMethodGet) {
        get_switch(conn, matter);
    } else {
        post_switch(conn, matter, msg);
    }
    vexo_record_close(RECORD_MATTER);
    return true;
}

// Reports how many fabrics the device has joined and how the latest commissioning went.
void get_pairing(HttpConnection* conn, Matter* matter) {
    MatterCommissionedFabrics fabrics = {};
    if(matter_get_commissioned_fabrics(matter, &fabrics) != MatterStatusOk) {
        http_reply_error(conn, 503, kUnavailable);
        return;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "fabric_count", fabrics.count);
    cJSON* latest = cJSON_AddObjectToObject(object, "latest_pairing_status");
    // As a size_t, a negative status becomes a huge number, so the single comparison below catches
    // values on both sides of the table and gives them an empty text.
    const size_t status = static_cast<size_t>(fabrics.last_status);
    cJSON_AddStringToObject(latest, "value",
                            status < sizeof(kStatusString) / sizeof(kStatusString[0]) ? kStatusString[status] : "");
    // A zero time leaves "timestamp" out, so a client must not count on the key being there. Other
    // values are divided by 1000 for the reply.
    if(fabrics.last_status_at != 0) {
        cJSON_AddNumberToObject(latest, "timestamp", static_cast<double>(fabrics.last_status_at / 1000));
    }
    http_api_reply_json(conn, object, false);
}

// Opens the commissioning window and replies with what a controller needs to join: the two codes
// and the moment at which the window ends.
void start_pairing(HttpConnection* conn, Matter* matter) {
    MatterCommissioningInfo info = {};
    if(matter_enable_commissioning(matter, &info) != MatterStatusOk) {
        http_reply_error(conn, 503, kUnavailable);
        return;
    }
    // The codes are the co-processor's texts: bounded here whatever it sent.
    info.qr_code[sizeof(info.qr_code) - 1] = '\0';
    info.manual_code[sizeof(info.manual_code) - 1] = '\0';
    // A 64-bit number has at most 20 digits, so it fits with its NUL.
    char until[24];
    // The end of the window in milliseconds, sent as a JSON string. The duration is widened before
    // it is multiplied, so the product cannot overflow a narrower type: 900 s from 1700000000000
    // gives "1700000900000".
    std::snprintf(until, sizeof(until), "%llu",
                  static_cast<unsigned long long>(vexo_hal_rtc_get_timestamp_ms() +
                                                  static_cast<uint64_t>(info.window_duration_s) * 1000));
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "available_until", until);
    cJSON_AddStringToObject(object, "qr_code", info.qr_code);
    cJSON_AddStringToObject(object, "manual_code", info.manual_code);
    http_api_reply_json(conn, object, false);
}

bool api_smart_home_pairing_callback(const VexoString* path, HttpMethod method, HttpConnection* conn,
                                     const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    auto* matter = static_cast<Matter*>(http_api_open_service(conn, RECORD_MATTER));
    if(matter == nullptr) return true;
    // The last branch has no test for its method: it is DELETE only because the row below admits
    // GET, POST and DELETE. A method added to that row without a branch of its own here would run
    // the factory reset.
    if(method == HttpMethodGet) {
        get_pairing(conn, matter);
    } else if(method == HttpMethodPost) {
        start_pairing(conn, matter);
    } else if(matter_factory_reset(matter) == MatterStatusOk) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 503, kUnavailable);
    }
    vexo_record_close(RECORD_MATTER);
    return true;
}

// Each row's method mask is what its callback relies on when it tells the methods apart, so the
// two have to change together.
constexpr HttpHandler kHandlersSmartHome[] = {
    {.uri = "switch",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
     .type = HttpHandlerCustom,
     .on_request = api_smart_home_switch_callback},
    {.uri = "pairing",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost | HttpMethodDelete),
     .type = HttpHandlerCustom,
     .on_request = api_smart_home_pairing_callback},
};

} // namespace

// The module's own route takes any method; the rows of the table narrow it.
const HttpHandler http_api_smart_home_handler = HttpApiModule<kHandlersSmartHome>::route("smart_home");
