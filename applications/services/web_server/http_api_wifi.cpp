// /api/wifi: the networks in range, joining and leaving one, and the connection's state. Every
// call blocks the server thread until the Wi-Fi service has answered (at most its own timeouts).

#include "http_api_private.h"
#include "http_api_wifi_parse.h"

#include <core/log.h>
#include <core/record.h>

#include <cstring>

namespace {

// Four routes under "wifi" answer from the Wi-Fi service, and each is an instance of one template,
// wifi_route. It declines a request with path text left over, answers 503 while the service's
// record does not exist, and otherwise opens the record, runs one handler and closes it again. A
// handler calls the service, then builds a cJSON object from the result or passes the status to
// reply_status, which looks up the HTTP code and text. Nothing is kept between requests: the
// tables here are constants.
constexpr const char* kTag = "HttpWiFi";

// Scan results a reply carries at most.
constexpr uint8_t kScanMax = 20;

// Indexed by the service's state number, so the order must follow the enum. A list shorter than
// the enum would still compile and leave null entries, which name_of hands out as they are.
constexpr const char* kStateNames[WifiStateMax] = {"unknown",    "disconnected",  "connected",
                                                   "connecting", "disconnecting", "reconnecting"};
constexpr const char* kIpMethodNames[WifiIpManagementMax] = {"static", "dhcp"};
constexpr const char* kIpTypeNames[WifiIpTypeMax] = {"ipv4", "ipv6"};

struct WifiResponseData {
    int http_status;
    const char* text;
};

// By WifiStatus.
constexpr WifiResponseData kWifiResponseData[WifiStatusMax] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
    {400, "DHCP error"},
};

// N is deduced from the table, so the bound cannot drift from its size. With kIpMethodNames N is
// 2: value 1 gives "dhcp" and value 2 gives `otherwise`. A negative value turns into a large
// unsigned one and gives `otherwise` too.
template <size_t N>
const char* name_of(const char* const (&names)[N], unsigned value, const char* otherwise) {
    return value < N ? names[value] : otherwise;
}

// The reply for a status; Ok is the plain "OK" result.
void reply_status(HttpConnection* conn, WifiStatus status) {
    // The status is an index into the table below, so a number beyond it has to be replaced before
    // the lookup; the client then gets 500 with "Generic error".
    if(status >= WifiStatusMax) {
        VEXO_LOG_W(kTag, "Unknown wifi status: %d, return generic error", status);
        status = WifiStatusError;
    }
    if(status == WifiStatusOk) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, kWifiResponseData[status].http_status, kWifiResponseData[status].text);
    }
}

// A name the co-processor filled: its field may hold no terminator.
std::string ssid_text(const char* field) {
    return std::string(field, strnlen(field, WIFI_SSID_SIZE));
}

// The new object belongs to its parent as soon as it is added, so it is freed with it and needs no
// delete here.
void add_ip_config(cJSON* object, const WifiIpConfig& config) {
    cJSON* ip = cJSON_AddObjectToObject(object, "ip_config");
    cJSON_AddStringToObject(ip, "ip_method", name_of(kIpMethodNames, config.mgmt, "unknown"));
    cJSON_AddStringToObject(ip, "ip_type", name_of(kIpTypeNames, config.type, "unknown"));
    char address[WIFI_IPV6_TEXT_SIZE];
    // Whatever is not IPv6 is formatted as IPv4, so an unknown type still yields an address next
    // to "ip_type": "unknown".
    if(config.type == WifiIpTypeV6) {
        wifi_format_ipv6(&config.ip6.global, address, sizeof(address));
    } else {
        wifi_format_ipv4(&config.ip4.address, address, sizeof(address));
    }
    cJSON_AddStringToObject(ip, "address", address);
}

void get_status(HttpConnection* conn, Wifi* wifi, const HttpMessage*) {
    WifiInfo info = {};
    const WifiStatus status = wifi_get_info(wifi, &info);
    if(status != WifiStatusOk) {
        reply_status(conn, status);
        return;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "state", name_of(kStateNames, info.state, "unknown"));
    // The network's details are added only in this state; while connecting, for example, the reply
    // is just {"state":"connecting"}.
    if(info.state == WifiStateConnected) {
        cJSON_AddStringToObject(object, "ssid", ssid_text(info.ssid).c_str());
        cJSON_AddStringToObject(object, "security",
                                name_of(http_api_wifi_security_names, info.security_mode, "Unsupported"));
        // Room for six bytes as two hex digits each, five separators and the terminator: 12 + 5 +
        // 1 = 18.
        char bssid[18];
        wifi_format_bssid(info.bssid, bssid, sizeof(bssid));
        cJSON_AddStringToObject(object, "bssid", bssid);
        cJSON_AddNumberToObject(object, "channel", info.channel);
        cJSON_AddNumberToObject(object, "rssi", info.rssi);
        add_ip_config(object, info.ip_config);
    }
    http_api_reply_json(conn, object, true);
}

void get_networks(HttpConnection* conn, Wifi* wifi, const HttpMessage*) {
    WifiScanResult results[kScanMax] = {};
    uint8_t count = 0;
    const WifiStatus status = wifi_scan(wifi, results, &count, kScanMax);
    if(status != WifiStatusOk) {
        reply_status(conn, status);
        return;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "count", count);
    cJSON* networks = cJSON_AddArrayToObject(object, "networks");
    // The second bound keeps the reads inside `results` whatever the service reports: a count of
    // 25 would still stop after index 19.
    for(uint8_t i = 0; i < count && i < kScanMax; i++) {
        cJSON* network = cJSON_CreateObject();
        cJSON_AddStringToObject(network, "ssid", ssid_text(results[i].ssid).c_str());
        cJSON_AddStringToObject(network, "security",
                                name_of(http_api_wifi_security_names, results[i].security_mode, "Unsupported"));
        cJSON_AddNumberToObject(network, "rssi", results[i].rssi);
        // The array takes ownership of the entry, so only the outer object is left to hand over.
        cJSON_AddItemToArray(networks, network);
    }
    http_api_reply_json(conn, object, true);
}

void post_connect(HttpConnection* conn, Wifi* wifi, const HttpMessage* msg) {
    cJSON* body = http_api_parse_json_body(msg);
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    std::string error;
    const bool parsed = http_api_wifi_parse_connect(body, &credentials, &ip_config, &error);
    // The parser copies the name and password into `credentials` and builds `error` as its own
    // string, so the body can go before either is used, on both outcomes. A null body is refused
    // by the parser as "Bad Request", and cJSON_Delete ignores it.
    cJSON_Delete(body);
    if(!parsed) {
        http_reply_error(conn, 400, error.c_str());
        return;
    }
    reply_status(conn, wifi_connect(wifi, &credentials, &ip_config));
}

void post_disconnect(HttpConnection* conn, Wifi* wifi, const HttpMessage*) {
    WifiStatus status = wifi_disconnect(wifi);
    // The network is forgotten only once the disconnect has succeeded. A failed disconnect is
    // reported as it is, and otherwise the client gets the result of wifi_forget.
    if(status == WifiStatusOk) status = wifi_forget(wifi);
    reply_status(conn, status);
}

// Each route runs only for its exact path, with the service's record open for the call.
template <void (*kHandle)(HttpConnection*, Wifi*, const HttpMessage*)>
bool wifi_route(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    // False means nothing was answered here; the other exits return true because a reply has been
    // sent.
    if(!vexo_string_empty(path)) return false;
    if(!vexo_record_exists(RECORD_WIFI)) {
        http_reply_error(conn, 503, "WiFi service not available");
        return true;
    }
    auto* wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    kHandle(conn, wifi, msg);
    // Pairs with the open above, so a handler must not keep the `wifi` pointer after it returns.
    vexo_record_close(RECORD_WIFI);
    return true;
}

constexpr HttpHandler kHandlersWifi[] = {
    {.uri = "networks", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = wifi_route<get_networks>},
    {.uri = "connect", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = wifi_route<post_connect>},
    {.uri = "disconnect", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = wifi_route<post_disconnect>},
    {.uri = "status", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = wifi_route<get_status>},
};

} // namespace

const HttpHandler http_api_wifi_handler = HttpApiModule<kHandlersWifi>::route("wifi");
