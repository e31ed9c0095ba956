// POST /api/input?key=<name>: a press and release of a key, as if the user had made it.

#include "http_api_private.h"

#include <input.h>

#include <core/record.h>

#include <cstring>

namespace {

constexpr size_t kKeyArgumentMax = 9;

struct InputKeyName {
    const char* name;
    InputKey key;
};

// The encoder's directions are the other way round from the keys' names.
constexpr InputKeyName kInputKeys[] = {
    {"up", InputKeyDown},       {"down", InputKeyUp},       {"ok", InputKeyOk},     {"back", InputKeyBack},
    {"start", InputKeyStart},   {"kuvo", InputKeyKuvo},     {"custom", InputKeyCustom}, {"off", InputKeyOff},
    {"apps", InputKeyApps},     {"settings", InputKeySettings},
};

// The first key whose name begins with `text` ("s" is "start"); an empty text names none.
const InputKeyName* find_key(const char* text) {
    const size_t len = std::strlen(text);
    if(len == 0) return nullptr;
    for(const InputKeyName& entry : kInputKeys) {
        if(std::strncmp(entry.name, text, len) == 0) return &entry;
    }
    return nullptr;
}

bool input_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* text = vexo_string_alloc();
    const InputKeyName* entry = http_message_get_query_arg(msg, "key", text, kKeyArgumentMax)
                                    ? find_key(vexo_string_get_cstr(text))
                                    : nullptr;
    vexo_string_free(text);
    if(entry == nullptr) {
        http_reply_error(conn, 400, "Bad Request");
        return true;
    }
    auto* input = static_cast<Input*>(http_api_open_service(conn, RECORD_INPUT));
    if(input == nullptr) return true;
    input_key_toggle(input, entry->key);
    vexo_record_close(RECORD_INPUT);
    http_reply_ok(conn);
    return true;
}

} // namespace

const HttpHandler http_api_input_handler = {
    .uri = "input", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = input_callback};
