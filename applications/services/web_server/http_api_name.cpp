// GET and POST /api/name: the device's name.

#include "http_api_private.h"

#include <device_name.h>

#include <core/record.h>

namespace {

// By DeviceNameError.
constexpr const char* kDeviceNameErrorMessage[] = {
    "Ok",
    "Name is empty",
    "Name is too long",
    "Name contains disallowed character",
    "Name consists of only spaces",
    "Failed to save name",
};
// The error value is itself the index into the table, so the two must have the same length: a
// DeviceNameError added without a text here stops the build.
static_assert(sizeof(kDeviceNameErrorMessage) / sizeof(kDeviceNameErrorMessage[0]) == DeviceNameErrorMax);

// One check covers every unusable body. Text that is not JSON gives a NULL document, which
// cJSON_IsObject() refuses; a missing "name" gives a NULL item, which cJSON_IsString() refuses;
// both end in the 400.
void set_name(DeviceName* device_name, HttpConnection* conn, const HttpMessage* msg) {
    cJSON* document = http_api_parse_json_body(msg);
    const cJSON* name = cJSON_IsObject(document) ? cJSON_GetObjectItemCaseSensitive(document, "name") : nullptr;
    if(!cJSON_IsString(name)) {
        http_reply_error(conn, 400, "Bad Request");
    } else {
        // valuestring belongs to the document, which is therefore deleted only at the end.
        VexoString* text = vexo_string_alloc_set_str(name->valuestring);
        const DeviceNameError error = device_name_set(device_name, text);
        vexo_string_free(text);
        if(error == DeviceNameErrorNone) {
            http_reply_ok(conn);
        } else {
            // A value past the table would read outside it, so it is reported as a failed save.
            http_reply_error(conn, 400, kDeviceNameErrorMessage[error < DeviceNameErrorMax ? error : DeviceNameErrorSaveFailed]);
        }
    }
    cJSON_Delete(document);
}

bool name_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    // The route is "name" alone: with anything after it the request is declined, and the API's
    // root answers 400 if no other module takes it.
    if(!vexo_string_empty(path)) return false;
    auto* device_name = static_cast<DeviceName*>(http_api_open_service(conn, RECORD_DEVICE_NAME));
    // The 503 has already been sent, and no record is open to be closed.
    if(device_name == nullptr) return true;
    if(method == HttpMethodGet) {
        VexoString* name = vexo_string_alloc();
        device_name_get(device_name, name);
        // http_json_escape_cat() adds the quotes around the value as well: the name Desk gives
        // {"name":"Desk"}.
        VexoString* body = vexo_string_alloc_set_str("{\"name\":");
        http_json_escape_cat(body, vexo_string_get_cstr(name));
        vexo_string_cat_str(body, "}\n");
        http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
        vexo_string_free(body);
        vexo_string_free(name);
    } else {
        set_name(device_name, conn, msg);
    }
    vexo_record_close(RECORD_DEVICE_NAME);
    return true;
}

} // namespace

const HttpHandler http_api_name_handler = {.uri = "name",
                                           .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
                                           .type = HttpHandlerCustom,
                                           .on_request = name_callback};
