// /api/ble: Bluetooth LE on and off, its state with the connected central, and forgetting the
// pairings. Every call waits for the co-processor's answer through the Bluetooth LE service.

#include "http_api_private.h"

#include <ble.h>

#include <core/record.h>

#include <cstring>

namespace {

// By BleServiceStatus.
constexpr const char* kStatusNames[BleServiceStatusCount] = {
    "reset", "initialization", "disabled", "enabled", "connectable", "connected", "internal error"};

void post_enable(HttpConnection* conn, Ble* ble) {
    if(ble_start(ble)) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 503, "Unable to start BLE");
    }
}

void post_disable(HttpConnection* conn, Ble* ble) {
    if(ble_stop(ble)) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 503, "Unable to stop BLE");
    }
}

void get_state(HttpConnection* conn, Ble* ble) {
    BleState state = {};
    if(!ble_get_state(ble, &state)) {
        http_reply_error(conn, 503, "Unable to get BLE status");
        return;
    }
    // A status the table does not know is the co-processor's error as much as the one it names.
    if(state.status == BleServiceStatusError || state.status >= BleServiceStatusCount) {
        http_reply_error(conn, 503, "internal error");
        return;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "status", kStatusNames[state.status]);
    if(state.status == BleServiceStatusConnected) {
        // The co-processor's text: bounded by its field whatever it sent.
        const std::string address(state.remote_device_address,
                                  strnlen(state.remote_device_address, BLE_REMOTE_ADDRESS_SIZE));
        cJSON_AddStringToObject(object, "address", address.c_str());
    }
    http_api_reply_json(conn, object, true);
}

void delete_pairing(HttpConnection* conn, Ble* ble) {
    if(ble_forget(ble)) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 503, "Unable to remove pairing");
    }
}

template <void (*kHandle)(HttpConnection*, Ble*)>
bool ble_route(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    auto* ble = static_cast<Ble*>(http_api_open_service(conn, RECORD_BLE));
    if(ble == nullptr) return true;
    kHandle(conn, ble);
    vexo_record_close(RECORD_BLE);
    return true;
}

constexpr HttpHandler kHandlersBle[] = {
    {.uri = "enable", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = ble_route<post_enable>},
    {.uri = "disable", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = ble_route<post_disable>},
    {.uri = "status", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = ble_route<get_state>},
    {.uri = "pairing", .method = HttpMethodDelete, .type = HttpHandlerCustom, .on_request = ble_route<delete_pairing>},
};

} // namespace

const HttpHandler http_api_ble_handler = HttpApiModule<kHandlersBle>::route("ble");
