// Reading a connect request: every rule of the body in one place, each refusal with its own text.

#include "http_api_wifi_parse.h"

#include <arpa/inet.h>

#include <cstring>

const char* const http_api_wifi_security_names[WifiSecurityModeMax] = {
    "Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};

namespace {

// Characters the co-processor takes: the fields' sizes less their terminator.
constexpr size_t kSsidMax = 32;
constexpr size_t kPasswordMax = WIFI_PASSPHRASE_SIZE - 1;

// The string member `key`, or NULL with "Key <key> is missing" (a member of another type counts
// as missing: no string stands there).
const char* required_string(const cJSON* object, const char* key, std::string* error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(!cJSON_IsString(item) || item->valuestring == nullptr) {
        *error = std::string("Key ") + key + " is missing";
        return nullptr;
    }
    return item->valuestring;
}

bool parse_security(const char* name, WifiSecurityMode* out, std::string* error) {
    for(uint8_t mode = 0; mode < WifiSecurityModeUnsupported; mode++) {
        if(std::strcmp(http_api_wifi_security_names[mode], name) == 0) {
            *out = mode;
            return true;
        }
    }
    *error = std::string(name) + " is not valid security mode";
    return false;
}

// An address of a static configuration: IPv4 only, as the service configures only IPv4.
bool parse_ipv4(const cJSON* ip_config, const char* key, WifiIpv4* out, std::string* error) {
    const char* text = required_string(ip_config, key, error);
    if(text == nullptr) return false;
    if(inet_pton(AF_INET, text, out->bytes) == 1) return true;
    unsigned char ipv6[16];
    if(inet_pton(AF_INET6, text, ipv6) == 1) {
        *error = std::string("Address ") + text + " is not IPv4";
    } else {
        *error = std::string("Unable to parse ") + text + " as a valid ip";
    }
    return false;
}

bool parse_ip_config(const cJSON* body, WifiIpConfig* ip_config, std::string* error) {
    const cJSON* object = cJSON_GetObjectItemCaseSensitive(body, "ip_config");
    if(!cJSON_IsObject(object)) {
        *error = "ip_config is missing";
        return false;
    }
    const char* method = required_string(object, "ip_method", error);
    if(method == nullptr) return false;
    ip_config->type = WifiIpTypeV4;
    if(std::strcmp(method, "dhcp") == 0) {
        ip_config->mgmt = WifiIpManagementDynamic;
        return true;
    }
    if(std::strcmp(method, "static") != 0) {
        *error = std::string(method) + " is not valid ip_method";
        return false;
    }
    ip_config->mgmt = WifiIpManagementStatic;
    // Any type is taken: the configuration is IPv4 whatever it says.
    return required_string(object, "ip_type", error) != nullptr &&
           parse_ipv4(object, "address", &ip_config->ip4.address, error) &&
           parse_ipv4(object, "mask", &ip_config->ip4.mask, error) &&
           parse_ipv4(object, "gateway", &ip_config->ip4.gateway, error);
}

} // namespace

bool http_api_wifi_parse_connect(const cJSON* body, WifiCredentials* credentials, WifiIpConfig* ip_config,
                                 std::string* error) {
    *credentials = WifiCredentials{};
    *ip_config = WifiIpConfig{};
    if(!cJSON_IsObject(body)) {
        *error = "Bad Request";
        return false;
    }
    const char* ssid = required_string(body, "ssid", error);
    if(ssid == nullptr) return false;
    if(ssid[0] == '\0') {
        *error = "ssid must not be empty";
        return false;
    }
    const char* password = required_string(body, "password", error);
    if(password == nullptr) return false;
    // A longer name or password would join another network than the one asked for: refused, not
    // cut.
    if(std::strlen(ssid) > kSsidMax || std::strlen(password) > kPasswordMax) {
        *error = "Bad Request";
        return false;
    }
    const char* security = required_string(body, "security", error);
    if(security == nullptr || !parse_security(security, &credentials->security_mode, error)) return false;
    if(!parse_ip_config(body, ip_config, error)) return false;
    std::memcpy(credentials->ssid, ssid, std::strlen(ssid));
    std::memcpy(credentials->passphrase, password, std::strlen(password));
    return true;
}
