// The root of the HTTP API: the server's two root routes, the table of modules under "/api", the
// header-time checks every API request passes (preflight, access, version), and the routes
// "version" and "transport".

#include "http_api_private.h"

#include <core/check.h>
#include <core/log.h>

namespace {

constexpr const char* kTag = "HttpApi";

// The web user interface's pages answer everyone, as the API's replies do.
constexpr const char kWebUiHeaders[] = HTTP_CORS_HEADERS;

bool version_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    // Declines "version/..." and leaves the answer to the root.
    if(!vexo_string_empty(path)) return false;
    http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"api_semver\":\"%u.%u.%u\"}\n", WEB_SERVER_API_VERSION_MAJOR,
                      WEB_SERVER_API_VERSION_MINOR, WEB_SERVER_API_VERSION_PATCH);
    return true;
}

bool transport_callback(const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    // "wifi" stands for every peer without a lease on the USB network, so a loopback client is
    // told "wifi" too.
    const bool usb = http_api_peer_on_usb_network(http_connection_get_peer_ipv4(conn));
    http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"type\":\"%s\"}\n", usb ? "usb" : "wifi");
    return true;
}

} // namespace

const HttpHandler http_api_version_handler = {
    .uri = "version", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = version_callback};
const HttpHandler http_api_transport_handler = {
    .uri = "transport", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = transport_callback};

// The order matters where two rows could take the same path. The status row comes before its
// WebSocket neighbour and returns false for a section it does not know, which leaves such a path
// to the rows after it.
const HttpHandler* const http_api_handlers[] = {
    &http_api_version_handler,
    &http_api_transport_handler,
    &http_api_assets_handler,
    &http_api_storage_handler,
    &http_api_update_handler,
    &http_api_display_handler,
    &http_api_audio_handler,
    &http_api_input_handler,
    &http_api_status_handler,
    &http_api_status_ws_handler,
    &http_api_screen_handler,
    &http_api_time_handler,
    &http_api_name_handler,
    &http_api_kuvo_handler,
    &http_api_smart_home_handler,
    &http_api_wifi_handler,
    &http_api_ble_handler,
    &http_api_account_handler,
};
const size_t http_api_handlers_count = sizeof(http_api_handlers) / sizeof(http_api_handlers[0]);

// "/api" has to stay first: the empty URI of the second row fits any path, so the other way round
// a GET for the API would be looked up among the web pages.
const HttpHandler web_server_root_handlers[] = {
    {.uri = "/api",
     .method = HttpMethodAny,
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_root_alloc,
     .ctx_free = http_api_root_free,
     .on_request = http_api_root_callback,
     .on_headers = http_api_root_hdr_callback},
    {.uri = "", .method = HttpMethodGet, .type = HttpHandlerDir, .path = "/assets/www/", .extra_headers = kWebUiHeaders},
};
const size_t web_server_root_handlers_count = sizeof(web_server_root_handlers) / sizeof(web_server_root_handlers[0]);

// Builds what both root callbacks receive as their context. The value-initialised struct starts
// with access disabled, and http_api_access_load() then puts the stored mode in force.
void* http_api_root_alloc() {
    auto* ctx = new ApiRootCtx{};
    ctx->handlers = http_handlers_list_alloc();
    // Rows go in from last to first so that the list is tried in the table's order. The counter
    // stays one above the index because a size_t cannot go below zero: with 18 rows, i runs from
    // 18 to 1 and the index from 17 to 0.
    for(size_t i = http_api_handlers_count; i > 0; i--) http_handler_add(ctx->handlers, http_api_handlers[i - 1]);
    // Must exist before the load, which puts the stored key into it.
    ctx->access_key = vexo_string_alloc();
    http_api_access_load(ctx);
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    http_handlers_list_free(ctx->handlers);
    vexo_string_free(ctx->access_key);
    delete ctx;
}

// The gate in front of every module, run once the headers are in and before the body is handled.
// True means that the request has been answered here; otherwise the result is that of the module's
// own header callback, which is where an upload starts.
bool http_api_root_hdr_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // The method and URI are slices with a length, not terminated strings, hence "%.*s". The query
    // is logged apart from them because its secrets have to be masked first.
    VEXO_LOG_D(kTag, "%.*s %.*s", static_cast<int>(msg->method.len), msg->method.buf, static_cast<int>(msg->uri.len),
               msg->uri.buf);
    if(msg->query.len > 0) {
        VexoString* query = vexo_string_alloc();
        http_api_query_for_log(msg->query, query);
        VEXO_LOG_D(kTag, "Query %s", vexo_string_get_cstr(query));
        vexo_string_free(query);
    }

    // A browser sends its preflight without the key or the version header, so it has to be
    // answered before both checks; behind them, key mode would turn away every cross-origin
    // client.
    if(method == HttpMethodOptions) {
        http_reply(conn, 200, HTTP_CORS_HEADERS, nullptr, 0);
        http_connection_close_after_send(conn);
        return true;
    }
    // Access is decided before the version, so a peer that is not let in gets 403 whatever version
    // it declares. As with the other refusals here, the connection closes once the answer is out,
    // and a body still on its way is not taken for a new request.
    if(!http_api_is_access_allowed(ctx, path, method, http_connection_get_peer_ipv4(conn), msg)) {
        http_reply_error(conn, 403, "Forbidden");
        http_connection_close_after_send(conn);
        return true;
    }
    switch(http_api_check_version(method, msg)) {
    case ApiVersionCheck::Allowed:
        break;
    case ApiVersionCheck::Unreadable:
        http_reply_error(conn, 400, "Bad Request");
        http_connection_close_after_send(conn);
        return true;
    case ApiVersionCheck::Incompatible:
        http_reply_error(conn, 405, "Incompatible API version");
        http_connection_close_after_send(conn);
        return true;
    }
    // Only a request that has passed all the checks reaches the modules' header callbacks.
    return http_handle_headers(path, method, ctx->handlers, conn, msg);
}

bool http_api_root_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // Handled here and not as a row of the table because it reads and changes the root's own
    // context, the mode and the key. The match is exact: "access/x" goes on to the modules.
    if(vexo_string_equal_str(path, "access")) {
        http_api_access_route(ctx, method, conn, msg);
        return true;
    }
    // Under "/api" a request that no module takes is a bad request, never a page of the web user
    // interface.
    if(!http_handle_request(path, method, ctx->handlers, conn, msg)) http_reply_error(conn, 400, "Bad Request");
    return true;
}
