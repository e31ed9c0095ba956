#pragma once

// The body of POST /api/wifi/connect read into what the Wi-Fi service connects with: nothing of
// the device, so the API's unit test takes it alone.

#include <wifi.h>

#include <cjson/cJSON.h>

#include <string>

// Names by WifiSecurityMode; the last, "Unsupported", is never accepted from a client.
extern const char* const http_api_wifi_security_names[WifiSecurityModeMax];

// Fills `credentials` and `ip_config` (both zeroed first) from `body`, a JSON object. False with
// the text of the 400 answer in `error` when a key is missing, empty, too long or not valid.
bool http_api_wifi_parse_connect(const cJSON* body, WifiCredentials* credentials, WifiIpConfig* ip_config,
                                 std::string* error);
