// What the API's modules share: opening a service's record without waiting for it, reading and
// answering JSON, the uptime's text, and outside text made safe for the log.

#include "http_api_private.h"

#include <core/record.h>

#include <cstring>

namespace {

// Deeper than any body of the API: a deeper one is refused before the parser recurses into it.
constexpr int kJsonDepthMax = 32;

// True when the body's arrays and objects nest at most kJsonDepthMax deep and no string holds an
// escaped NUL.
bool json_shape_acceptable(const char* text, size_t len) {
    int depth = 0;
    // Brackets inside strings must not count: {"a":"[[["} is one level deep, not four.
    bool in_string = false;
    for(size_t i = 0; i < len; i++) {
        const char c = text[i];
        if(in_string) {
            if(c == '"') {
                in_string = false;
            } else if(c == '\\' && i + 1 < len) {
                // Parsed strings are read as C strings, so an escaped NUL would silently cut off
                // the text behind it.
                if(text[i + 1] == 'u' && i + 5 < len && std::memcmp(text + i + 2, "0000", 4) == 0) return false;
                // Steps over the escaped character, so that \" does not end the string and the
                // second backslash of a pair does not escape the quote after it.
                i++;
            }
        } else if(c == '"') {
            in_string = true;
        } else if(c == '[' || c == '{') {
            if(++depth > kJsonDepthMax) return false;
        } else if(c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

} // namespace

// On null the 503 has already been sent and the caller must not reply again. Otherwise the caller
// has to close the record under the same name.
void* http_api_open_service(HttpConnection* conn, const char* record) {
    if(!vexo_record_exists(record)) {
        http_reply_error(conn, 503, "Service Unavailable");
        return nullptr;
    }
    return vexo_record_open(record);
}

// Compares raw keys, undecoded and whole: "silently=1" does not match "silent", while a bare
// "silent" without "=" does.
bool http_api_query_has_key(const HttpMessage* msg, const char* name) {
    const size_t name_len = std::strlen(name);
    size_t start = 0;
    while(start < msg->query.len) {
        size_t end = start;
        while(end < msg->query.len && msg->query.buf[end] != '&' && msg->query.buf[end] != '=') end++;
        if(end - start == name_len && std::memcmp(msg->query.buf + start, name, name_len) == 0) return true;
        while(end < msg->query.len && msg->query.buf[end] != '&') end++;
        // Steps past the "&". After the last pair this lands beyond the length and ends the loop.
        start = end + 1;
    }
    return false;
}

bool http_api_parse_decimal(const VexoString* text, unsigned max, unsigned* out) {
    if(vexo_string_empty(text)) return false;
    unsigned value = 0;
    for(size_t i = 0; i < vexo_string_size(text); i++) {
        const char c = vexo_string_get_char(text, i);
        if(c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the value is at most max before the next multiplication and
        // cannot wrap for small limits. With max 100, "1000" fails at its fourth digit; "007"
        // gives 7. On failure the output is left untouched.
        if(value > max) return false;
    }
    *out = value;
    return true;
}

// Null stands for an empty, too deeply nested or malformed body alike. A document that is returned
// belongs to the caller, who frees it with cJSON_Delete.
cJSON* http_api_parse_json_body(const HttpMessage* msg) {
    if(msg->body.len == 0 || !json_shape_acceptable(msg->body.buf, msg->body.len)) return nullptr;
    return cJSON_ParseWithLength(msg->body.buf, msg->body.len);
}

// Takes over the document and frees it on success and failure alike, so callers must not use it
// afterwards.
void http_api_reply_json(HttpConnection* conn, cJSON* document, bool formatted) {
    char* text = formatted ? cJSON_Print(document) : cJSON_PrintUnformatted(document);
    cJSON_Delete(document);
    if(text == nullptr) {
        http_reply_error(conn, 500, "Internal Server Error");
        return;
    }
    http_reply(conn, 200, HTTP_JSON_HEADERS, text, std::strlen(text));
    cJSON_free(text);
}

void http_api_format_uptime(uint64_t ms, VexoString* out) {
    const uint64_t seconds = ms / 1000;
    // Days are not wrapped and may grow past two digits. 93784000 ms is 93784 s, printed as "01d
    // 02h 03m 04s".
    vexo_string_printf(out, "%02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400),
                       static_cast<unsigned long>(seconds / 3600 % 24), static_cast<unsigned long>(seconds / 60 % 60),
                       static_cast<unsigned long>(seconds % 60));
}

void http_api_loggable(const char* text, VexoString* out) {
    // Cleared before the text is read, so the text must not point into the output string.
    vexo_string_reset(out);
    for(const char* p = text; *p != '\0'; p++) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and become
        // "?" too; as it is, UTF-8 text passes unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        vexo_string_push_back(out, c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
}
