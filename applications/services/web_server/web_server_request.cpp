// Reading a request: headers, query arguments (decoded before their limits apply), and where a
// directory route's path leads.

#include "web_server_private.h"

#include <core/check.h>

#include <cstring>
#include <strings.h>

namespace {

// Turns raw request text into values the handlers can use. HttpStr slices carry a length and need
// no terminator, so lookups compare lengths before bytes. Percent-decoding is shared: query
// arguments are decoded as form data, where "+" is a space, and directory paths as plain text,
// where it stays. Both judge the decoded bytes, so a length or path check sees what the escapes
// stand for.
int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" bool http_str_equal(HttpStr str, const char* text) {
    vexo_check(text != nullptr);
    const size_t len = std::strlen(text);
    // An empty slice may have a null buffer, so memcmp is skipped for length 0.
    return str.len == len && (len == 0 || std::memcmp(str.buf, text, len) == 0);
}

void http_str_copy(HttpStr str, VexoString* out) {
    vexo_string_reset(out);
    vexo_string_reserve(out, str.len + 1);
    for(size_t i = 0; i < str.len; i++) vexo_string_push_back(out, str.buf[i]);
}

extern "C" HttpStr http_message_get_header(const HttpMessage* msg, const char* name) {
    vexo_check(msg != nullptr && name != nullptr);
    const size_t len = std::strlen(name);
    for(size_t i = 0; i < msg->header_count; i++) {
        const HttpStr& header = msg->headers[i].name;
        // Header names ignore letter case; of repeated headers the first one wins.
        if(header.len == len && strncasecmp(header.buf, name, len) == 0) return msg->headers[i].value;
    }
    return HttpStr{nullptr, 0};
}

bool http_url_decode(const char* text, size_t len, bool form, VexoString* out) {
    vexo_string_reset(out);
    vexo_string_reserve(out, len + 1);
    for(size_t i = 0; i < len; i++) {
        char c = text[i];
        if(c == '%') {
            // The bounds are checked first, so a text ending in "%4" fails instead of reading on.
            // "%2F" gives 2 * 16 + 15 = 47, a slash.
            const int high = i + 1 < len ? hex_value(text[i + 1]) : -1;
            const int low = i + 2 < len ? hex_value(text[i + 2]) : -1;
            if(high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if(c == '+' && form) {
            c = ' ';
        }
        if(c == '\0') return false;
        vexo_string_push_back(out, c);
    }
    return true;
}

// The first pair with this name decides: if its value fails to decode or is too long, later
// duplicates are not tried. On false, value is empty.
extern "C" bool http_message_get_query_arg(const HttpMessage* msg, const char* name, VexoString* value, size_t max_len) {
    vexo_check(msg != nullptr && name != nullptr && value != nullptr);
    vexo_string_reset(value);
    const size_t name_len = std::strlen(name);
    const char* query = msg->query.buf;
    size_t start = 0;
    while(query != nullptr && start <= msg->query.len) {
        size_t end = start;
        while(end < msg->query.len && query[end] != '&') end++;
        const char* pair = query + start;
        const size_t pair_len = end - start;
        const char* equals = static_cast<const char*>(std::memchr(pair, '=', pair_len));
        const size_t key_len = equals != nullptr ? static_cast<size_t>(equals - pair) : pair_len;
        // The key is compared undecoded, so "a%62=1" does not match "ab".
        if(key_len == name_len && std::memcmp(pair, name, name_len) == 0) {
            // A key without "=" is found with an empty value.
            const char* encoded = equals != nullptr ? equals + 1 : pair + pair_len;
            const size_t encoded_len = pair_len - (encoded - pair);
            if(!http_url_decode(encoded, encoded_len, true, value) || vexo_string_size(value) > max_len) {
                vexo_string_reset(value);
                return false;
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool http_dir_resolve(const char* root, HttpStr uri, VexoString* out) {
    vexo_check(root != nullptr && out != nullptr);
    VexoString* decoded = vexo_string_alloc();
    bool sane = http_url_decode(uri.buf, uri.len, false, decoded) && vexo_string_start_with_str(decoded, "/") &&
                vexo_string_search_char(decoded, '\\', 0) == VEXO_STRING_FAILURE;
    // A "." or ".." segment would name another place than the one asked for.
    const char* text = vexo_string_get_cstr(decoded);
    // The segment pointer stays on a slash, which the check above guarantees at the start.
    // "/a/%2E%2E/b" has become "/a/../b" here and is refused at its second segment.
    for(const char* segment = text; sane && *segment != '\0';) {
        const char* end = std::strchr(segment + 1, '/');
        const size_t len = end != nullptr ? static_cast<size_t>(end - segment - 1) : std::strlen(segment + 1);
        if((len == 1 && segment[1] == '.') || (len == 2 && segment[1] == '.' && segment[2] == '.')) sane = false;
        if(end == nullptr) break;
        segment = end;
    }
    if(sane) {
        // The decoded path brings its own slash: "/ext/" and "/a" give "/ext/a". On failure out is
        // left untouched.
        vexo_string_set_str(out, root);
        while(vexo_string_end_with_str(out, "/")) vexo_string_left(out, vexo_string_size(out) - 1);
        vexo_string_cat(out, decoded);
    }
    vexo_string_free(decoded);
    return sane;
}
