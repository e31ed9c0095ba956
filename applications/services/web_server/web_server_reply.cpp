// The answers' forms: formatted bodies, the JSON success and error forms, JSON strings, and the
// API version.

#include "web_server_private.h"

#include <core/check.h>

#include <cstdarg>
#include <cstdio>

// Builds small replies in memory and passes each to http_reply with its exact length. Formatted
// and error bodies live in a temporary string that is freed as soon as http_reply returns, while
// the fixed success body is static. Error messages go through http_json_escape_cat, which appends
// a quoted JSON string to whatever the output already holds, so it can also build larger documents
// piece by piece.
extern "C" void http_reply_printf(HttpConnection* conn, int status, const char* headers, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VexoString* body = vexo_string_alloc_vprintf(format, args);
    va_end(args);
    http_reply(conn, status, headers, vexo_string_get_cstr(body), vexo_string_size(body));
    vexo_string_free(body);
}

extern "C" void http_reply_ok(HttpConnection* conn) {
    // The array holds 17 bytes with its terminating NUL; the 16 before it are sent.
    static constexpr char kBody[] = "{\"result\":\"OK\"}\n";
    http_reply(conn, 200, HTTP_JSON_HEADERS, kBody, sizeof(kBody) - 1);
}

extern "C" void http_reply_error(HttpConnection* conn, int status, const char* message) {
    vexo_check(message != nullptr);
    VexoString* body = vexo_string_alloc_set_str("{\"error\":");
    http_json_escape_cat(body, message);
    vexo_string_cat_str(body, "}\n");
    http_reply(conn, status, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
    vexo_string_free(body);
}

extern "C" void http_json_escape_cat(VexoString* out, const char* text) {
    vexo_check(out != nullptr && text != nullptr);
    vexo_string_push_back(out, '"');
    for(const char* p = text; *p != '\0'; p++) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
        // signed and fall under c < 0x20.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch(c) {
        case '"':
            vexo_string_cat_str(out, "\\\"");
            break;
        case '\\':
            vexo_string_cat_str(out, "\\\\");
            break;
        case '\n':
            vexo_string_cat_str(out, "\\n");
            break;
        case '\r':
            vexo_string_cat_str(out, "\\r");
            break;
        case '\t':
            vexo_string_cat_str(out, "\\t");
            break;
        default:
            if(c < 0x20 || c == 0x7F) {
                vexo_string_cat_printf(out, "\\u%04x", c);
            } else {
                vexo_string_push_back(out, static_cast<char>(c));
            }
        }
    }
    vexo_string_push_back(out, '"');
}

extern "C" void web_server_get_api_version(VexoString* out) {
    vexo_check(out != nullptr);
    vexo_string_printf(out, "%u.%u.%u", WEB_SERVER_API_VERSION_MAJOR, WEB_SERVER_API_VERSION_MINOR,
                       WEB_SERVER_API_VERSION_PATCH);
}
