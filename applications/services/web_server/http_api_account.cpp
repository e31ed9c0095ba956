// /api/account: the cloud link's state, the account the device is linked to, the broker profile,
// unlinking, and linking, whose PIN the cloud sends later: the request waits for it, up to 3 s,
// with its connection open.

#include "http_api_private.h"

#include <mqtt.h>

#include <core/log.h>
#include <core/record.h>

#include <cstring>
#include <utility>

namespace {

constexpr const char* kTag = "HttpAccount";

constexpr uint32_t kPinTimeoutMs = 3000;
// Characters of a PIN that the reply carries.
constexpr size_t kPinMax = 4;
// Bytes of a query argument of the profile route.
constexpr size_t kProfileArgMax = 63;

// By MqttProfileId.
constexpr const char* kProfileNames[] = {"dev", "prod", "local", "custom"};

// The order in which a given profile text selects its profile: the first that begins with it.
constexpr MqttProfileId kProfileSelection[] = {MqttProfileIdProduction, MqttProfileIdDevelopment, MqttProfileIdLocal,
                                               MqttProfileIdCustom};

// What the MQTT thread hands to the server thread: the PIN and the low 32 bits of its expiry.
struct LinkPinWakeup {
    char pin[kPinMax + 1];
    uint32_t expires_at;
};

// One waiting link request. `mgr` and `conn_id` are set before the event subscription and never
// change, so the MQTT thread reads only those; everything else belongs to the server thread.
struct MqttLinkContext {
    WebServerMgr* mgr;
    uint32_t conn_id;
    HttpConnection* conn;
    Mqtt* mqtt;
    VexoPubSubSubscription* mqtt_event_sub;
    WebServerTimer* timeout_timer;
    bool answered;
};

void reply_text_member(HttpConnection* conn, const char* name, const char* value) {
    VexoString* body = vexo_string_alloc_set_str("{\"");
    vexo_string_cat_printf(body, "%s\":", name);
    http_json_escape_cat(body, value);
    vexo_string_cat_str(body, "}\n");
    http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
    vexo_string_free(body);
}

// On the MQTT thread, with its event channel locked: only hands the PIN over.
void link_on_mqtt_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    const auto* link = static_cast<const MqttLinkContext*>(context);
    if(event->type != MqttEventTypeLinkPinReceived || event->link_pin.pin == nullptr) return;
    LinkPinWakeup wakeup = {};
    std::strncpy(wakeup.pin, event->link_pin.pin, kPinMax);
    wakeup.expires_at = static_cast<uint32_t>(static_cast<uint64_t>(event->link_pin.expires_at) & 0xFFFFFFFFu);
    web_srv_wakeup(link->mgr, link->conn_id, &wakeup, sizeof(wakeup));
}

MqttLinkContext* link_of(HttpConnection* conn) {
    return static_cast<MqttLinkContext*>(http_connection_get_context(conn)->context);
}

void link_on_wakeup(HttpConnection* conn, const void* data, size_t len) {
    MqttLinkContext* link = link_of(conn);
    if(link->answered || len != sizeof(LinkPinWakeup)) return;
    LinkPinWakeup wakeup;
    std::memcpy(&wakeup, data, sizeof(wakeup));
    link->answered = true;
    web_srv_timer_stop(link->timeout_timer);
    // The PIN is the cloud's text: escaped, so that no character of it can change the document.
    VexoString* body = vexo_string_alloc_set_str("{\"code\":");
    http_json_escape_cat(body, wakeup.pin);
    vexo_string_cat_printf(body, ",\"expires_at\":%lu}\n", static_cast<unsigned long>(wakeup.expires_at));
    http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
    vexo_string_free(body);
    http_connection_close_after_send(conn);
}

void link_on_timeout(void* context) {
    auto* link = static_cast<MqttLinkContext*>(context);
    if(link->answered) return;
    link->answered = true;
    VEXO_LOG_W(kTag, "PIN request timeout");
    http_reply_error(link->conn, 500, "PIN request timeout");
    http_connection_close_after_send(link->conn);
}

void link_on_close(HttpConnection* conn) {
    MqttLinkContext* link = link_of(conn);
    web_srv_timer_free(link->timeout_timer);
    // Once this returns the MQTT thread no longer calls into the context.
    vexo_pubsub_unsubscribe(mqtt_get_pubsub(link->mqtt), link->mqtt_event_sub);
    vexo_record_close(RECORD_MQTT);
    *http_connection_get_context(conn) = ConnectionContext{};
    delete link;
}

// The record stays open for the waiting request: link_on_close closes it.
void post_link(HttpConnection* conn, Mqtt* mqtt) {
    switch(mqtt_get_status(mqtt)) {
    case MqttStatusConnectedLinked:
        http_reply_error(conn, 400, "Already linked");
        vexo_record_close(RECORD_MQTT);
        return;
    case MqttStatusConnectedNotLinked:
        break;
    default:
        http_reply_error(conn, 400, "Not connected");
        vexo_record_close(RECORD_MQTT);
        return;
    }
    auto* link = new MqttLinkContext{};
    link->mgr = http_connection_get_mgr(conn);
    link->conn_id = http_connection_get_id(conn);
    link->conn = conn;
    link->mqtt = mqtt;
    ConnectionContext* slots = http_connection_get_context(conn);
    slots->on_close = link_on_close;
    slots->on_wakeup = link_on_wakeup;
    slots->context = link;
    link->mqtt_event_sub = vexo_pubsub_subscribe(mqtt_get_pubsub(mqtt), link_on_mqtt_event, link);
    link->timeout_timer = web_srv_timer_alloc(link->mgr, link_on_timeout, link);
    web_srv_timer_start(link->timeout_timer, kPinTimeoutMs, false);
    // A request that could not be sent gets no PIN either: the timeout answers it.
    if(!mqtt_request_link_pin(mqtt)) VEXO_LOG_W(kTag, "PIN request not sent");
}

void get_status(HttpConnection* conn, Mqtt* mqtt) {
    const char* status = "error";
    switch(mqtt_get_status(mqtt)) {
    case MqttStatusNotConnected: status = "disconnected"; break;
    case MqttStatusConnectedNotLinked:
    case MqttStatusConnectedLinked: status = "connected"; break;
    default: break;
    }
    reply_text_member(conn, "status", status);
}

void get_info(HttpConnection* conn, Mqtt* mqtt) {
    MqttSessionInfo info = {};
    info.session_id = vexo_string_alloc();
    info.email = vexo_string_alloc();
    info.user_id = vexo_string_alloc();
    mqtt_get_session_info(mqtt, &info);
    VexoString* body = vexo_string_alloc_set_str("{\"linked\":");
    vexo_string_cat_str(body, info.is_valid ? "true" : "false");
    if(info.is_valid) {
        // The cloud's texts, escaped for the document.
        const std::pair<const char*, VexoString*> members[] = {
            {"id", info.session_id}, {"email", info.email}, {"user_id", info.user_id}};
        for(const auto& [name, value] : members) {
            vexo_string_cat_printf(body, ",\"%s\":", name);
            http_json_escape_cat(body, vexo_string_get_cstr(value));
        }
    }
    vexo_string_cat_str(body, "}\n");
    http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
    vexo_string_free(body);
    vexo_string_free(info.session_id);
    vexo_string_free(info.email);
    vexo_string_free(info.user_id);
}

void get_profile(HttpConnection* conn, Mqtt* mqtt) {
    VexoString* url = vexo_string_alloc();
    const MqttProfileId profile = mqtt_get_profile(mqtt, url);
    const size_t index = static_cast<size_t>(profile);
    VexoString* body = vexo_string_alloc_set_str("{\"profile\":\"");
    vexo_string_cat_str(body, index < sizeof(kProfileNames) / sizeof(kProfileNames[0]) ? kProfileNames[index] : "");
    vexo_string_cat_str(body, "\"");
    if(profile == MqttProfileIdCustom) {
        vexo_string_cat_str(body, ",\"custom_url\":");
        http_json_escape_cat(body, vexo_string_get_cstr(url));
    }
    vexo_string_cat_str(body, "}\n");
    http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
    vexo_string_free(body);
    vexo_string_free(url);
}

// The profile that `text` begins; none for an empty text, which would begin every name.
bool select_profile(const VexoString* text, MqttProfileId* out) {
    if(vexo_string_empty(text)) return false;
    for(const MqttProfileId profile : kProfileSelection) {
        if(std::strncmp(kProfileNames[profile], vexo_string_get_cstr(text), vexo_string_size(text)) == 0) {
            *out = profile;
            return true;
        }
    }
    return false;
}

void post_profile(HttpConnection* conn, Mqtt* mqtt, const HttpMessage* msg) {
    VexoString* text = vexo_string_alloc();
    VexoString* url = vexo_string_alloc();
    MqttProfileId profile = MqttProfileIdProduction;
    bool valid = http_message_get_query_arg(msg, "profile", text, kProfileArgMax) && select_profile(text, &profile);
    if(valid && profile == MqttProfileIdCustom) {
        valid = http_message_get_query_arg(msg, "custom_url", url, kProfileArgMax) && !vexo_string_empty(url);
    }
    // The client refuses what its settings' rule does not take (a custom URL of another scheme).
    if(valid && mqtt_set_profile(mqtt, profile, profile == MqttProfileIdCustom ? vexo_string_get_cstr(url) : nullptr)) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 400, "Bad Request");
    }
    vexo_string_free(text);
    vexo_string_free(url);
}

// Opens the client's record for `handle`, which closes it.
template <void (*kHandle)(HttpConnection*, Mqtt*, HttpMethod, const HttpMessage*)>
bool account_route(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    auto* mqtt = static_cast<Mqtt*>(http_api_open_service(conn, RECORD_MQTT));
    if(mqtt != nullptr) kHandle(conn, mqtt, method, msg);
    return true;
}

void unlink_route(HttpConnection* conn, Mqtt* mqtt, HttpMethod method, const HttpMessage*) {
    if(method == HttpMethodDelete) {
        mqtt_unlink(mqtt);
        http_reply_ok(conn);
    } else {
        http_reply_405_method_not_allowed(conn, HttpMethodDelete);
    }
    vexo_record_close(RECORD_MQTT);
}

void link_route(HttpConnection* conn, Mqtt* mqtt, HttpMethod, const HttpMessage*) {
    post_link(conn, mqtt);
}

template <void (*kRead)(HttpConnection*, Mqtt*)>
void read_route(HttpConnection* conn, Mqtt* mqtt, HttpMethod, const HttpMessage*) {
    kRead(conn, mqtt);
    vexo_record_close(RECORD_MQTT);
}

void profile_route(HttpConnection* conn, Mqtt* mqtt, HttpMethod method, const HttpMessage* msg) {
    if(method == HttpMethodGet) {
        get_profile(conn, mqtt);
    } else {
        post_profile(conn, mqtt, msg);
    }
    vexo_record_close(RECORD_MQTT);
}

constexpr HttpHandler kHandlersAccount[] = {
    {.uri = "", .method = HttpMethodAny, .type = HttpHandlerCustom, .on_request = account_route<unlink_route>},
    {.uri = "link", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = account_route<link_route>},
    {.uri = "info",
     .method = HttpMethodGet,
     .type = HttpHandlerCustom,
     .on_request = account_route<read_route<get_info>>},
    {.uri = "status",
     .method = HttpMethodGet,
     .type = HttpHandlerCustom,
     .on_request = account_route<read_route<get_status>>},
    {.uri = "profile",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
     .type = HttpHandlerCustom,
     .on_request = account_route<profile_route>},
};

} // namespace

const HttpHandler http_api_account_handler = HttpApiModule<kHandlersAccount>::route("account");
