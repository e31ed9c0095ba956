#pragma once

// The HTTP API under "/api": its root (preflight, access rules, version check, "access",
// "version", "transport") and the modules' rows, shared by the API's files and their tests.

#include "http_api_paths.h"
#include "web_server_private.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

// The server's root routes: "/api", then the web user interface for every other GET.
extern const HttpHandler web_server_root_handlers[];
extern const size_t web_server_root_handlers_count;

// The modules under "/api", in the order they are tried.
extern const HttpHandler* const http_api_handlers[];
extern const size_t http_api_handlers_count;

// Each module's route (its row of http_api_handlers).
extern const HttpHandler http_api_version_handler;
extern const HttpHandler http_api_transport_handler;
extern const HttpHandler http_api_input_handler;
extern const HttpHandler http_api_status_handler;
extern const HttpHandler http_api_status_ws_handler;
extern const HttpHandler http_api_screen_handler;
extern const HttpHandler http_api_time_handler;
extern const HttpHandler http_api_name_handler;
extern const HttpHandler http_api_storage_handler;
extern const HttpHandler http_api_assets_handler;
extern const HttpHandler http_api_update_handler;
extern const HttpHandler http_api_display_handler;
extern const HttpHandler http_api_audio_handler;
extern const HttpHandler http_api_kuvo_handler;
extern const HttpHandler http_api_smart_home_handler;
extern const HttpHandler http_api_wifi_handler;
extern const HttpHandler http_api_ble_handler;
extern const HttpHandler http_api_account_handler;

typedef enum {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

// The context of "/api".
struct ApiRootCtx {
    HttpHandlersList* handlers;
    ApiAccessMode access_mode;
    // What "/data/access.json" holds: the key's salted digest, or (in a file written by hand or
    // by an older firmware) the key itself.
    VexoString* access_key;
};

void* http_api_root_alloc();
void http_api_root_free(void* context);
bool http_api_root_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context);
bool http_api_root_hdr_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context);

// ---- Access --------------------------------------------------------------------------------

#define HTTP_API_ACCESS_FILE "/data/access.json"

// 4 to 10 characters, all decimal digits.
bool validate_access_key(const char* key);

// Whether the stored key (digest or plain) is a key; GET /api/access tells it as "key_valid".
bool http_api_access_key_is_stored_valid(const char* stored);

// Whether `token` (`len` bytes) is the key that `stored` holds: same length, same bytes.
bool http_api_access_key_matches(const char* stored, const char* token, size_t len);

// The form in which a key is kept on the card: "sha256:" + 32 hexadecimal digits of salt + ":" +
// 64 of the digest of salt and key.
void http_api_access_key_digest(const char* key, VexoString* out);

// Mode and key from the file; a file that is not JSON, a mode other than 0, 1 or 2, or mode 2
// without a valid key leaves access disabled.
void http_api_access_load(ApiRootCtx* ctx);

// Writes the mode, and the key when `key` is not NULL, to the file in one atomic rewrite, then
// puts them in force. False, changing nothing, when the file cannot be written.
bool http_api_access_store(ApiRootCtx* ctx, ApiAccessMode mode, const char* key);

// The access rules, the first that applies deciding: the whitelist, the USB network, the
// loopback address 127.0.0.1, then the mode (key mode: the token must match).
bool http_api_is_access_allowed(
    const ApiRootCtx* ctx, const VexoString* path, HttpMethod method, uint32_t peer, const HttpMessage* msg);

// Whether the peer holds a lease of the USB network's DHCP server. Always false until the service
// thread has called http_api_trust_usb_leases (unit tests run the rules without the registry).
bool http_api_peer_on_usb_network(uint32_t peer);
void http_api_trust_usb_leases();

// `query` as the debug log shows it: every argument kept, the values of those that carry a secret
// (the access key, and any token: the API token a WebSocket passes in its query) replaced by
// "***". The name is compared decoded and without regard to case, as a reader might take it.
void http_api_query_for_log(HttpStr query, VexoString* out);

// GET and POST /api/access.
void http_api_access_route(ApiRootCtx* ctx, HttpMethod method, HttpConnection* conn, const HttpMessage* msg);

enum class ApiVersionCheck {
    Allowed,
    // 400 "Bad Request": the declared version does not read as one.
    Unreadable,
    // 405 "Incompatible API version".
    Incompatible,
};

// The declared API version ("X-API-Sem-Ver", for a WebSocket the query "x-api-sem-ver") against
// ours: none declared, a URI ending in "/version", or major 19 passes.
ApiVersionCheck http_api_check_version(HttpMethod method, const HttpMessage* msg);

// ---- Shared by the modules -------------------------------------------------------------------

// The route of a module whose sub-routes are a table of its own (`kTable`, tried in its order):
// its context is the list made from the table, and its request callback walks that list.
template <const auto& kTable>
struct HttpApiModule {
    static void* alloc() {
        HttpHandlersList* list = http_handlers_list_alloc();
        http_handlers_add_table(list, kTable, sizeof(kTable) / sizeof(kTable[0]));
        return list;
    }
    static void free(void* context) { http_handlers_list_free(static_cast<HttpHandlersList*>(context)); }
    static bool request(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                        void* context) {
        return http_handle_request(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
    }
    static constexpr HttpHandler route(const char* uri) {
        return HttpHandler{.uri = uri,
                           .method = HttpMethodAny,
                           .type = HttpHandlerCustom,
                           .ctx_alloc = alloc,
                           .ctx_free = free,
                           .on_request = request};
    }
};

// The record of a service, or NULL (and 503 answered) while the service has not published it
// yet: the server never waits for a record that may be late.
void* http_api_open_service(HttpConnection* conn, const char* record);

// Whether the query names `name` at all, whatever its value (also one too long or badly encoded
// to be read).
bool http_api_query_has_key(const HttpMessage* msg, const char* name);

// A number of decimal digits alone, not empty, up to `max`, into `out`: a "%u" scan would also
// take "5x", " 5" and "+5".
bool http_api_parse_decimal(const VexoString* text, unsigned max, unsigned* out);

// A JSON body as a document (free it with cJSON_Delete), or NULL for a body that is not JSON,
// nests deeper than the API ever needs, or hides a NUL in a string (it would cut the text).
cJSON* http_api_parse_json_body(const HttpMessage* msg);

// 200 with `document` printed (with the JSON library's formatting or without), which is deleted;
// 500 when it cannot be printed.
void http_api_reply_json(HttpConnection* conn, cJSON* document, bool formatted);

// "%02lud %02luh %02lum %02lus": whole days, hours, minutes and seconds of `ms`.
void http_api_format_uptime(uint64_t ms, VexoString* out);

// Replaces control characters of outside text by "?" before it goes into the log.
void http_api_loggable(const char* text, VexoString* out);

// ---- Uploads to card files (storage and assets) ---------------------------------------------

// Temporaries of failed uploads that the card would not remove at once (it is not ready for a
// while after a failed write): removed later, on a timer of the server, and kept claimed until
// then so that no new upload of the same file starts meanwhile.
struct HttpApiLeftovers;
void* http_api_leftovers_alloc();
// Gives up the removals still pending.
void http_api_leftovers_free(void* leftovers);

// How an upload logs, under `tag`: "<start> len = %llu path = %s" once its head has passed, and
// "Closing file after <what> data" at its end.
struct HttpApiFileUploadLog {
    const char* tag;
    const char* start;
    const char* what;
};

// The name beside `target` under which its new content is written until it is whole.
std::string http_api_upload_temp_path(const char* target);

// At header time, once the module has accepted its arguments: streams the request's body to the
// card file `target`, through a temporary beside it that replaces the file only once every byte
// is written and closed, so that a failure leaves the old file as it was. Answers every outcome:
// 411 without a declared length, 409 "File in use" while a connection of this server reads or
// writes the file, 500 "Failed to open file for writing", 500 "Failed to write file chunk", 200
// once the file is replaced.
void http_api_file_upload(HttpConnection* conn, const HttpMessage* msg, const char* target,
                          const HttpApiFileUploadLog& log, HttpApiLeftovers* leftovers);

// ---- Storage -----------------------------------------------------------------------------------

// The storage path in query argument `name`: at most 63 characters, one trailing "/" removed,
// "/ext" or below it, no "." or ".." name. False, `out` then unspecified, otherwise.
bool http_api_storage_path(const HttpMessage* msg, const char* name, VexoString* out);
