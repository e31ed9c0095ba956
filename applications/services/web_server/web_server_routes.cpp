// Route lists and the matching rule: which route takes a request, the method check with its 405,
// and the method names.

#include "web_server_private.h"

#include <core/check.h>

#include <cstring>
#include <strings.h>

namespace {

// Keeps routes in a linked list and walks it from the head for each request. A route matches when
// its uri is a plain text prefix of the path; the first match answers or, for a custom route, may
// return false to let the walk go on. Headers and whole requests take separate walks over the same
// list, sharing the context made when the route was added. A method the route refuses ends the
// walk with a 405.
struct MethodName {
    const char* text;
    HttpMethod bit;
};

// Both the recognised request methods and the spelling of "Allow", in this order.
constexpr MethodName kHttpMethods[] = {
    {"GET", HttpMethodGet},         {"POST", HttpMethodPost},   {"DELETE", HttpMethodDelete},
    {"PUT", HttpMethodPut},         {"OPTIONS", HttpMethodOptions}, {"HEAD", HttpMethodHead},
    {"CONNECT", HttpMethodConnect}, {"PATCH", HttpMethodPatch}, {"TRACE", HttpMethodTrace},
};

// The handler is borrowed, so it must outlive the list; the context belongs to this entry.
struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    HttpHandlerInstance* next;
};

// A route open to any method takes methods it does not know as well: they reach the route that
// is particular about them (and its 405).
bool allows(const HttpHandler* handler, HttpMethod method) {
    return handler->method == HttpMethodAny ||
           (static_cast<uint32_t>(handler->method) & static_cast<uint32_t>(method)) != 0;
}

// The path after the route's uri and one "/".
VexoString* rest_of(const VexoString* path, const char* uri) {
    // The caller has matched uri as a prefix, so its length can be cut off. "/api/v1" under "/api"
    // gives "v1"; only one slash goes, so "/api//v1" gives "/v1".
    VexoString* rest = vexo_string_alloc_set(path);
    vexo_string_right(rest, std::strlen(uri));
    if(vexo_string_start_with_str(rest, "/")) vexo_string_right(rest, 1);
    return rest;
}

} // namespace

struct HttpHandlersList {
    HttpHandlerInstance* head = nullptr;
};

extern "C" HttpHandlersList* http_handlers_list_alloc(void) {
    return new HttpHandlersList();
}

extern "C" void http_handlers_list_free(HttpHandlersList* list) {
    vexo_check(list != nullptr);
    for(HttpHandlerInstance* item = list->head; item != nullptr;) {
        HttpHandlerInstance* next = item->next;
        // Runs even when the context is null, as it is without ctx_alloc, so a ctx_free must
        // accept null.
        if(item->handler->ctx_free != nullptr) item->handler->ctx_free(item->context);
        delete item;
        item = next;
    }
    delete list;
}

extern "C" void http_handler_add(HttpHandlersList* list, const HttpHandler* handler) {
    vexo_check(list != nullptr && handler != nullptr && handler->uri != nullptr);
    if(handler->type == HttpHandlerCustom) {
        vexo_check(handler->on_request != nullptr);
    } else {
        vexo_check((handler->type == HttpHandlerFile || handler->type == HttpHandlerDir) && handler->path != nullptr);
    }
    void* context = handler->type == HttpHandlerCustom && handler->ctx_alloc != nullptr ? handler->ctx_alloc() : nullptr;
    // New routes go to the head, so the route added last is tried first.
    list->head = new HttpHandlerInstance{handler, context, list->head};
}

extern "C" void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count) {
    // Added backwards so that table[0] ends up at the head: A, B, C go in as C, B, A and are tried
    // as A, B, C, before routes added earlier.
    for(size_t i = count; i > 0; i--) http_handler_add(list, &table[i - 1]);
}

extern "C" bool http_handle_request(
    const VexoString* path, HttpMethod method, HttpHandlersList* list, HttpConnection* conn, const HttpMessage* msg) {
    vexo_check(path != nullptr && list != nullptr && conn != nullptr && msg != nullptr);
    for(HttpHandlerInstance* item = list->head; item != nullptr; item = item->next) {
        const HttpHandler* handler = item->handler;
        if(!vexo_string_start_with_str(path, handler->uri)) continue;
        // Routes sharing a uri but split by method hide each other: the first one answers 405 and
        // the next is not reached.
        if(!allows(handler, method)) {
            http_reply_405_method_not_allowed(conn, handler->method);
            return true;
        }
        if(handler->type == HttpHandlerFile) {
            http_serve_file(conn, msg, handler->path, handler->mime_types_custom, handler->extra_headers);
            return true;
        }
        if(handler->type == HttpHandlerDir) {
            VexoString* target = vexo_string_alloc();
            // The whole uri is appended, not the rest after the route: "/static/a.js" under path
            // "/ext" leads to "/ext/static/a.js".
            if(http_dir_resolve(handler->path, msg->uri, target)) {
                http_serve_file(conn, msg, vexo_string_get_cstr(target), handler->mime_types_custom,
                                handler->extra_headers);
            } else {
                http_reply_error(conn, 400, "Bad Request");
            }
            vexo_string_free(target);
            return true;
        }
        VexoString* rest = rest_of(path, handler->uri);
        const bool handled = handler->on_request(rest, method, conn, msg, item->context);
        vexo_string_free(rest);
        if(handled) return true;
    }
    return false;
}

extern "C" bool http_handle_headers(
    const VexoString* path, HttpMethod method, HttpHandlersList* list, HttpConnection* conn, const HttpMessage* msg) {
    vexo_check(path != nullptr && list != nullptr && conn != nullptr && msg != nullptr);
    for(HttpHandlerInstance* item = list->head; item != nullptr; item = item->next) {
        const HttpHandler* handler = item->handler;
        // Skipped routes do not stop this walk, so a route with on_headers can take a request even
        // when an earlier one without it matches the path.
        if(handler->type != HttpHandlerCustom || handler->on_headers == nullptr) continue;
        if(!vexo_string_start_with_str(path, handler->uri)) continue;
        if(!allows(handler, method)) {
            http_reply_405_method_not_allowed(conn, handler->method);
            // The request's body may still be arriving; closing keeps its bytes from being read as
            // a next request.
            http_connection_close_after_send(conn);
            return true;
        }
        VexoString* rest = rest_of(path, handler->uri);
        const bool handled = handler->on_headers(rest, method, conn, msg, item->context);
        vexo_string_free(rest);
        if(handled) return true;
    }
    return false;
}

HttpMethod http_method_parse(HttpStr text, bool websocket_key) {
    for(const MethodName& name : kHttpMethods) {
        if(text.len == std::strlen(name.text) && strncasecmp(text.buf, name.text, text.len) == 0) {
            // The key changes only GET: a POST that carries it stays POST.
            return name.bit == HttpMethodGet && websocket_key ? HttpMethodWebSocket : name.bit;
        }
    }
    return HttpMethodUnknown;
}

extern "C" void http_reply_405_method_not_allowed(HttpConnection* conn, HttpMethod allowed) {
    uint32_t set = static_cast<uint32_t>(allowed);
    // WebSocket has no row in kHttpMethods; its handshake is a GET, so it is advertised as one.
    if(set & HttpMethodWebSocket) set |= HttpMethodGet;
    VexoString* headers = vexo_string_alloc_set_str(HTTP_JSON_HEADERS "Allow: ");
    bool first = true;
    for(const MethodName& name : kHttpMethods) {
        if((set & static_cast<uint32_t>(name.bit)) == 0) continue;
        if(!first) vexo_string_cat_str(headers, ", ");
        vexo_string_cat_str(headers, name.text);
        first = false;
    }
    vexo_string_cat_str(headers, "\r\n");
    static constexpr char kBody[] = "{\"error\":\"Method Not Allowed\"}\n";
    http_reply(conn, 405, vexo_string_get_cstr(headers), kBody, sizeof(kBody) - 1);
    vexo_string_free(headers);
}
