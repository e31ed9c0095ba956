// Who may use the API: the access rules, the access file with its key kept as a salted digest,
// the route "access", and the check of the API version a client declares.

#include "http_api_private.h"

#include <toolbox/json_config.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <usb_network.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr const char* kTag = "HttpApi";
constexpr uint32_t kLoopback = 0x7F000001u;
// Equal to the longest key that validate_access_key takes; it bounds the mode, key and token
// arguments alike.
constexpr size_t kArgumentMax = 10;
constexpr size_t kVersionArgumentMax = 7;
constexpr const char kDigestPrefix[] = "sha256:";
// Part of the stored form: with another size, parse_digest would refuse every digest already
// saved.
constexpr size_t kSaltBytes = 16;
// The output size of SHA-256, which salted_digest writes in full.
constexpr size_t kDigestBytes = 32;

// The path must match exactly, while the method is a bit mask, so one entry can admit several
// methods.
struct WhitelistEntry {
    const char* path;
    HttpMethod method;
};

// What every peer may use, whatever the mode.
constexpr WhitelistEntry kWhitelist[] = {
    {"version", HttpMethodGet},
    {"access", HttpMethodGet},
    {"transport", HttpMethodGet},
};

// The access route accepts these same words in "mode". Any value outside the two named modes reads
// as disabled.
const char* mode_name(ApiAccessMode mode) {
    switch(mode) {
    case ApiAccessEnabled:
        return "enabled";
    case ApiAccessKeyRequired:
        return "key";
    default:
        return "disabled";
    }
}

void hex_cat(VexoString* out, const uint8_t* bytes, size_t size) {
    for(size_t i = 0; i < size; i++) vexo_string_cat_printf(out, "%02x", bytes[i]);
}

// Takes lowercase digits only, the form hex_cat writes. The first pass checks every character, so
// a refused text leaves `out` untouched and a terminator ends the scan. `digits` must be even, and
// `out` must hold half as many bytes.
bool hex_decode(const char* text, size_t digits, uint8_t* out) {
    for(size_t i = 0; i < digits; i++) {
        if(!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    for(size_t i = 0; i < digits / 2; i++) {
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        out[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

// The salt and digest of a stored digest; false for text of another form.
bool parse_digest(const char* stored, uint8_t (&salt)[kSaltBytes], uint8_t (&digest)[kDigestBytes]) {
    // The array's size counts its terminator, which must not take part in the comparison.
    const size_t prefix = sizeof(kDigestPrefix) - 1;
    if(std::strncmp(stored, kDigestPrefix, prefix) != 0) return false;
    const char* salt_text = stored + prefix;
    // After the 7-character prefix come 32 salt digits, a colon and 64 digest digits, 97
    // characters in all. Checking the exact length first keeps the fixed offsets below inside the
    // text and rules out trailing characters.
    if(std::strlen(salt_text) != 2 * kSaltBytes + 1 + 2 * kDigestBytes || salt_text[2 * kSaltBytes] != ':') {
        return false;
    }
    return hex_decode(salt_text, 2 * kSaltBytes, salt) &&
           hex_decode(salt_text + 2 * kSaltBytes + 1, 2 * kDigestBytes, digest);
}

// SHA-256 over the salt bytes followed by the key's characters. Storing and matching both go
// through here, so a change in the order or the inputs would stop saved digests from matching.
void salted_digest(const uint8_t* salt, const char* key, size_t len, uint8_t (&digest)[kDigestBytes]) {
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    vexo_check(sha != nullptr);
    vexo_check(EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1 && EVP_DigestUpdate(sha, salt, kSaltBytes) == 1 &&
               EVP_DigestUpdate(sha, key, len) == 1 && EVP_DigestFinal_ex(sha, digest, nullptr) == 1);
    EVP_MD_CTX_free(sha);
}

} // namespace

// A key is 4 to 10 ASCII digits: "0123" passes, "123" and "12a4" do not. Null fails the check
// instead of returning false.
bool validate_access_key(const char* key) {
    vexo_check(key != nullptr);
    const size_t len = std::strlen(key);
    if(len < 4 || len > 10) return false;
    for(size_t i = 0; i < len; i++) {
        if(key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

// The two forms cannot be confused, since a plain key has only digits and a digest starts with a
// letter.
bool http_api_access_key_is_stored_valid(const char* stored) {
    uint8_t salt[kSaltBytes];
    uint8_t digest[kDigestBytes];
    return parse_digest(stored, salt, digest) || validate_access_key(stored);
}

// `token` need not be terminated, as it may point into a request header; only `len` bytes of it
// are read.
bool http_api_access_key_matches(const char* stored, const char* token, size_t len) {
    uint8_t salt[kSaltBytes];
    uint8_t digest[kDigestBytes];
    if(parse_digest(stored, salt, digest)) {
        uint8_t presented[kDigestBytes];
        salted_digest(salt, token, len, presented);
        // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
        // much of the digest matched.
        return CRYPTO_memcmp(presented, digest, sizeof(digest)) == 0;
    }
    // A key kept as plain digits (a file written by hand) is honoured as it stands.
    const size_t stored_len = std::strlen(stored);
    // The lengths must be compared first: CRYPTO_memcmp reads `len` bytes from both sides and
    // would otherwise run past a shorter stored key.
    return validate_access_key(stored) && stored_len == len && CRYPTO_memcmp(stored, token, len) == 0;
}

// Draws a new salt on each call, so the same key gives a different text every time. The result is
// 104 characters and replaces what `out` held.
void http_api_access_key_digest(const char* key, VexoString* out) {
    uint8_t salt[kSaltBytes];
    vexo_check(RAND_bytes(salt, sizeof(salt)) == 1);
    uint8_t digest[kDigestBytes];
    salted_digest(salt, key, std::strlen(key), digest);
    vexo_string_set_str(out, kDigestPrefix);
    hex_cat(out, salt, sizeof(salt));
    vexo_string_push_back(out, ':');
    hex_cat(out, digest, sizeof(digest));
}

// Starts from disabled with an empty key, so a file that cannot be opened leaves the API closed to
// peers that depend on the mode.
void http_api_access_load(ApiRootCtx* ctx) {
    ctx->access_mode = ApiAccessDisabled;
    vexo_string_reset(ctx->access_key);
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError) {
        const int32_t default_mode = ApiAccessDisabled;
        int32_t mode = ApiAccessDisabled;
        json_config_read_int(config, "access_mode", &mode, &default_mode);
        json_config_read_str(config, "access_key", ctx->access_key, "");
        // The number comes from a file, so it is compared with the known modes before the cast;
        // any other value leaves access disabled.
        if(mode == ApiAccessEnabled || mode == ApiAccessKeyRequired) ctx->access_mode = static_cast<ApiAccessMode>(mode);
        // Key mode without a usable key falls back to disabled. In enabled mode a malformed key
        // changes nothing here, and the access route reports it as not valid.
        if(ctx->access_mode == ApiAccessKeyRequired &&
           !http_api_access_key_is_stored_valid(vexo_string_get_cstr(ctx->access_key))) {
            ctx->access_mode = ApiAccessDisabled;
        }
    }
    json_config_free(config);
    VEXO_LOG_I(kTag, "Access %s", mode_name(ctx->access_mode));
}

// Writes the file first and changes the context only once that succeeded, so after a failure the
// running settings stay as they were. A null `key` keeps the current one. The caller validates the
// key, as it is digested here unchecked.
bool http_api_access_store(ApiRootCtx* ctx, ApiAccessMode mode, const char* key) {
    // Starting from the current key lets the copy back into the context serve both cases, new key
    // or none.
    VexoString* stored_key = vexo_string_alloc_set(ctx->access_key);
    if(key != nullptr) http_api_access_key_digest(key, stored_key);
    JsonConfig* config = json_config_alloc();
    bool saved = json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError;
    if(saved) {
        if(key != nullptr) json_config_write_str(config, "access_key", vexo_string_get_cstr(stored_key));
        json_config_write_int(config, "access_mode", mode);
    }
    // The free comes first in the condition because it must run even when the open failed; its
    // status also counts towards success.
    saved = json_config_free(config) == JsonConfigStatusOk && saved;
    if(saved) {
        ctx->access_mode = mode;
        vexo_string_set(ctx->access_key, stored_key);
        VEXO_LOG_I(kTag, "Access %s", mode_name(mode));
    }
    vexo_string_free(stored_key);
    return saved;
}

namespace {
// Off until http_api_trust_usb_leases is called; atomic, so it may be set on one thread while
// another reads it.
std::atomic<bool> g_trust_usb_leases{false};
} // namespace

void http_api_trust_usb_leases() {
    g_trust_usb_leases = true;
}

bool http_api_peer_on_usb_network(uint32_t peer) {
    // Until the USB network's service has published its record, no peer holds one of its leases;
    // the web server never waits for it.
    if(!g_trust_usb_leases || !vexo_record_exists(RECORD_USB_NETWORK)) return false;
    auto* usb_network = static_cast<UsbNetwork*>(vexo_record_open(RECORD_USB_NETWORK));
    // `peer` is in host byte order, while ip4_addr_t holds network order.
    const ip4_addr_t address{htonl(peer)};
    const bool leased = usb_network_is_dhcp_addr(usb_network, &address);
    vexo_record_close(RECORD_USB_NETWORK);
    return leased;
}

namespace {

// Decodes and lowercases the name before judging it, so "k%65y" and "KEY" both count as "key".
// That word must match whole, whereas "token" may stand anywhere, as in "x-api-token".
bool secret_argument(const char* name, size_t len) {
    VexoString* decoded = vexo_string_alloc();
    bool secret = true;
    // A name that does not decode is shown masked: what a reader would make of it is unknown.
    if(http_url_decode(name, len, true, decoded)) {
        std::string lower(vexo_string_get_cstr(decoded), vexo_string_size(decoded));
        for(char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        secret = lower == "key" || lower.find("token") != std::string::npos;
    }
    vexo_string_free(decoded);
    return secret;
}

} // namespace

// Rebuilds the query with secret values masked: "mode=key&key=1234" becomes "mode=key&key=***",
// since only names are judged. Other pairs and all separators are copied as received, still
// encoded.
void http_api_query_for_log(HttpStr query, VexoString* out) {
    vexo_check(out != nullptr);
    vexo_string_reset(out);
    size_t start = 0;
    while(start < query.len) {
        size_t end = start;
        while(end < query.len && query.buf[end] != '&') end++;
        const char* pair = query.buf + start;
        const size_t pair_len = end - start;
        // The first equals sign ends the name, so a secret value that contains another one is
        // masked whole.
        const auto* equals = static_cast<const char*>(std::memchr(pair, '=', pair_len));
        const size_t name_len = equals != nullptr ? static_cast<size_t>(equals - pair) : pair_len;
        if(equals != nullptr && secret_argument(pair, name_len)) {
            vexo_string_cat_printf(out, "%.*s=***", static_cast<int>(name_len), pair);
        } else {
            vexo_string_cat_printf(out, "%.*s", static_cast<int>(pair_len), pair);
        }
        if(end < query.len) vexo_string_push_back(out, '&');
        // Steps over the separator; after the last pair this passes the length and ends the loop.
        start = end + 1;
    }
}

// Grants are tried from the broadest down: open routes, then local peers, then the mode. The key
// is looked at only when the mode requires it.
bool http_api_is_access_allowed(
    const ApiRootCtx* ctx, const VexoString* path, HttpMethod method, uint32_t peer, const HttpMessage* msg) {
    for(const WhitelistEntry& entry : kWhitelist) {
        if(vexo_string_equal_str(path, entry.path) && (static_cast<uint32_t>(method) & entry.method) != 0) return true;
    }
    // These peers pass in every mode, even disabled, and need no key.
    if(http_api_peer_on_usb_network(peer) || peer == kLoopback) return true;
    switch(ctx->access_mode) {
    case ApiAccessEnabled:
        return true;
    case ApiAccessKeyRequired:
        break;
    default:
        return false;
    }
    const char* stored = vexo_string_get_cstr(ctx->access_key);
    // A WebSocket request carries its key in the query; other methods use the header.
    if(method == HttpMethodWebSocket) {
        VexoString* token = vexo_string_alloc();
        const bool allowed = http_message_get_query_arg(msg, "x-api-token", token, kArgumentMax) &&
                             http_api_access_key_matches(stored, vexo_string_get_cstr(token), vexo_string_size(token));
        vexo_string_free(token);
        return allowed;
    }
    const HttpStr token = http_message_get_header(msg, "X-API-Token");
    return token.buf != nullptr && http_api_access_key_matches(stored, token.buf, token.len);
}

// Compares only the major number, and a client that declares no version is allowed. "12.3" gives
// major 12, "300.1" is unreadable because 300 exceeds 255, and an empty declaration is unreadable
// too.
ApiVersionCheck http_api_check_version(HttpMethod method, const HttpMessage* msg) {
    VexoString* declared = vexo_string_alloc();
    bool present = false;
    if(method == HttpMethodWebSocket) {
        present = http_message_get_query_arg(msg, "x-api-sem-ver", declared, kVersionArgumentMax);
    } else {
        const HttpStr header = http_message_get_header(msg, "X-API-Sem-Ver");
        present = header.buf != nullptr;
        if(present) http_str_copy(header, declared);
    }
    ApiVersionCheck result = ApiVersionCheck::Allowed;
    const HttpStr& uri = msg->uri;
    // A URI ending in "/version" skips the comparison, so a client of another major version can
    // still ask which one the device has. The length test must come first, or the pointer would
    // fall before the URI's start.
    const bool version_uri = uri.len >= 8 && std::memcmp(uri.buf + uri.len - 8, "/version", 8) == 0;
    if(present && !version_uri) {
        const char* text = vexo_string_get_cstr(declared);
        // Without a dot this is the whole length, so a bare "12" is read as well.
        const size_t major_len = std::strcspn(text, ".");
        uint32_t major = 0;
        // At most three digits keeps the sum at 999 or below, so it cannot overflow.
        bool number = major_len > 0 && major_len <= 3;
        for(size_t i = 0; number && i < major_len; i++) {
            if(text[i] < '0' || text[i] > '9') number = false;
            major = major * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        if(!number || major > 255) {
            result = ApiVersionCheck::Unreadable;
        } else if(major != WEB_SERVER_API_VERSION_MAJOR) {
            result = ApiVersionCheck::Incompatible;
        }
    }
    vexo_string_free(declared);
    return result;
}

// GET reports the mode and whether the stored key is usable, never the key itself. POST changes
// the settings from its query arguments.
void http_api_access_route(ApiRootCtx* ctx, HttpMethod method, HttpConnection* conn, const HttpMessage* msg) {
    if(method == HttpMethodGet) {
        http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"mode\":\"%s\",\"key_valid\":%s}\n",
                          mode_name(ctx->access_mode),
                          http_api_access_key_is_stored_valid(vexo_string_get_cstr(ctx->access_key)) ? "true" : "false");
        return;
    }
    if(method != HttpMethodPost) {
        http_reply_405_method_not_allowed(conn, static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost));
        return;
    }
    VexoString* mode_text = vexo_string_alloc();
    VexoString* key = vexo_string_alloc();
    const bool has_mode = http_message_get_query_arg(msg, "mode", mode_text, kArgumentMax);
    const bool has_key = http_message_get_query_arg(msg, "key", key, kArgumentMax);
    const bool key_valid = has_key && validate_access_key(vexo_string_get_cstr(key));
    bool accepted = false;
    ApiAccessMode mode = ApiAccessDisabled;
    // Here the key is optional, but a malformed one refuses the whole request, so a bad key is not
    // silently dropped while the mode changes.
    if(has_mode && (vexo_string_equal_str(mode_text, "disabled") || vexo_string_equal_str(mode_text, "enabled"))) {
        mode = vexo_string_equal_str(mode_text, "enabled") ? ApiAccessEnabled : ApiAccessDisabled;
        accepted = !has_key || key_valid;
    } else if(has_mode && vexo_string_equal_str(mode_text, "key")) {
        // Key mode needs a valid key in the same request, even when one is already stored.
        mode = ApiAccessKeyRequired;
        accepted = key_valid;
    }
    if(!accepted) {
        http_reply_error(conn, 400, "Bad Request");
    } else if(!http_api_access_store(ctx, mode, key_valid ? vexo_string_get_cstr(key) : nullptr)) {
        http_reply_error(conn, 500, "Failed to save access settings");
    } else {
        http_reply_ok(conn);
    }
    vexo_string_free(key);
    vexo_string_free(mode_text);
}
