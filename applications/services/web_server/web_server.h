#pragma once

/*
 * The web server ("WebSrv", application id "web_server"): the device's HTTP and WebSocket front
 * end, and the interface through which the modules of the HTTP API declare their routes and
 * answer requests.
 *
 * The server thread owns one connection manager (`WebServerMgr`) and runs every request handler,
 * every connection callback and every wake-up in that thread; nothing here may be called from
 * another thread except web_srv_get_mgr and web_srv_wakeup. The API modules' callbacks may block
 * the thread on a service's answer: nothing else is served meanwhile.
 *
 * Routes. A module is a table of `HttpHandler` rows. A list (`HttpHandlersList`) is tried from its
 * head; http_handler_add inserts at the head, http_handlers_add_table adds a table so that its
 * rows are tried in table order. A row matches when the request's path starts with its `uri`; the
 * first row that matches decides the method: a method outside its set is answered 405 with the
 * set in "Allow". A Custom row's callbacks get the rest of the path after `uri` and one "/", and
 * return true when they took the request; false tries the next row. File and Dir rows serve the
 * card through storage.
 *
 * A request's road. When its head has arrived, the header callbacks run (`on_headers`, over the
 * same lists). Then, in this order:
 *   - a callback that answered (or called http_connection_close_after_send) dropped the request:
 *     its body is never read, the reply goes out and the connection closes;
 *   - a callback that set the connection's `on_data` took the connection over: from then on the
 *     server hands every received byte to `on_data`, those that came with the head first (at most
 *     64 KiB a call, the next read only once the call has returned), and no longer reads HTTP on
 *     it; an answer given on it is its last, and the connection closes once it is out;
 *   - otherwise the body is read into memory (at most 64 KiB, else 413) and the request callbacks
 *     run (`on_request`); a request that no route takes is answered 400 "Bad Request".
 * A request that carries "Expect: 100-continue" gets "100 Continue" once the header callbacks let
 * it on. A request callback may answer at once or later (from a wake-up): the connection reads its
 * next request only once the answer is out, so pipelined requests are answered in order; a peer
 * that leaves meanwhile closes the connection (`on_close`), and an answer given when no request
 * waits for one is dropped. A request callback may also set `on_data`: the connection is then
 * taken over from the bytes after that request. HTTP/1.1 connections stay open for the next
 * request unless the client asks otherwise; HTTP/1.0 ones only when the client asks
 * ("Connection: keep-alive").
 *
 * Limits (answered with the JSON error form, then the connection closes): a head of more than
 * 8 KiB, 431; a body with a GET, HEAD, DELETE, OPTIONS, TRACE or CONNECT (no route reads one),
 * 413 at its head; a head not complete 10 s after its first byte, or a body not complete 30 s
 * after its head, 408; a malformed head or body framing, 400. An idle connection closes after
 * 30 s, a taken-over one after 30 s without a byte or, for a declared length, once 30 s plus that
 * length at 16 KiB/s have passed (WebSockets never: their modules ping). At most 64 connections,
 * at most 16 of them from one peer other than 127.0.0.1 and at most 48 from all those peers
 * together: a new one closes the oldest idle or head-reading one within its share, or else is
 * answered 503; one from 127.0.0.1 (the device's own bridges) closes a peer's busy one rather
 * than go without. A
 * connection that closes after an answer stops sending and discards what still arrives for up to
 * 2 s, so a client still sending its body reads the answer rather than a reset.
 *
 * WebSocket. A request callback calls http_connection_ws_upgrade; once the handshake is done the
 * connection's `ws.on_open` runs, then `ws.on_message` for every message and control frame. The
 * server answers pings itself.
 *
 * Wake-ups. Another thread reaches a connection only through web_srv_wakeup with the connection's
 * id: the payload is copied and handed to the connection's `on_wakeup` in the server thread, if
 * that connection is still open then; otherwise it is dropped.
 *
 * Timers. A module that waits for something with a deadline, or pings its WebSocket clients, uses
 * the manager's timers (web_srv_timer_alloc): their callbacks run in the server thread too.
 *
 * Card paths in use. Storage waits without a limit to open a path that another handle holds in a
 * conflicting mode, and every handle that the server's connections keep open belongs to the
 * server thread: a request that opened such a path would wait for itself and stop the server. So
 * a connection that keeps a card file open across callbacks (a file being sent, an upload) claims
 * its path (web_srv_path_claim), and a request checks the claims before it opens, copies or
 * removes anything; one that meets a claim is refused rather than left to wait.
 *
 * Streamed uploads. A header callback that accepts a body of any size hands it to a sink
 * (http_upload_start): the connection is taken over and the body reaches the sink piece by piece,
 * the next piece read from the socket only once the sink's write has returned, so the body never
 * has to fit in memory and TCP paces the sender to the sink.
 */

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Methods, requests and connections.
 */

/** A request has exactly one bit; a route has a set. */
typedef enum {
    HttpMethodUnknown = 0,
    HttpMethodGet = 1,
    HttpMethodHead = 2,
    HttpMethodPost = 4,
    HttpMethodPut = 8,
    HttpMethodDelete = 16,
    HttpMethodConnect = 32,
    HttpMethodOptions = 64,
    HttpMethodTrace = 128,
    HttpMethodPatch = 256,
    /** "GET" with a "Sec-WebSocket-Key" header. */
    HttpMethodWebSocket = 512,
    /** Route sets only. */
    HttpMethodAny = 0xFFFFFFFFu,
} HttpMethod;

/** A piece of text that is not terminated: `len` bytes at `buf` (NULL and 0 for none). */
typedef struct {
    const char* buf;
    size_t len;
} HttpStr;

typedef struct {
    HttpStr name;
    HttpStr value;
} HttpHeader;

/** A request as it arrived. Every view points into the connection's buffers and is valid only
 * during the callback it is passed to. */
typedef struct {
    /** The method as sent ("GET"). */
    HttpStr method;
    /** The target's path, as sent (not percent-decoded), without the query. */
    HttpStr uri;
    /** The text after "?", as sent; empty without one. */
    HttpStr query;
    /** "HTTP/1.1" or "HTTP/1.0". */
    HttpStr proto;
    const HttpHeader* headers;
    size_t header_count;
    /** True when the head declared a length ("Content-Length"), which is then `content_length`. */
    bool has_content_length;
    uint64_t content_length;
    /** The body read into memory: empty in header callbacks and for a taken-over connection. */
    HttpStr body;
} HttpMessage;

/** A connection of the server. The server owns it; a module keeps its id, never the pointer,
 * across callbacks: after `on_close` the pointer is gone. */
typedef struct HttpConnection HttpConnection;

/** The server's connection manager (web_srv_get_mgr). */
typedef struct WebServerMgr WebServerMgr;

typedef enum {
    HttpWsOpcodeText = 1,
    HttpWsOpcodeBinary = 2,
    HttpWsOpcodeClose = 8,
    HttpWsOpcodePing = 9,
    HttpWsOpcodePong = 10,
} HttpWsOpcode;

/** One WebSocket message (text or binary, reassembled) or control frame. The data is valid
 * during the callback only. */
typedef struct {
    HttpWsOpcode opcode;
    const uint8_t* data;
    size_t len;
} HttpWsMessage;

/** Received bytes of a taken-over connection; valid during the call only, and discarded after
 * it. */
typedef void (*HttpConnectionDataCallback)(HttpConnection* conn, const uint8_t* data, size_t len);
/** The WebSocket handshake is done; `msg` is the upgrade request. */
typedef void (*HttpConnectionOpenCallback)(HttpConnection* conn, const HttpMessage* msg);
typedef void (*HttpConnectionMessageCallback)(HttpConnection* conn, const HttpWsMessage* msg);
/** The connection closes (for any reason); the last callback it gets. */
typedef void (*HttpConnectionCloseCallback)(HttpConnection* conn);
/** Another thread called web_srv_wakeup with this connection's id; the payload is the server's
 * copy, valid during the call only. */
typedef void (*HttpConnectionWakeupCallback)(HttpConnection* conn, const void* data, size_t len);
/** A WebSocket frame queued with http_connection_ws_send has been written to the peer. */
typedef void (*HttpConnectionSentCallback)(HttpConnection* conn);

/** The slots through which a module takes over a connection. All empty when the connection
 * opens; a module fills them from its callbacks and clears them when it lets go. */
typedef struct {
    /** Set by a header or request callback: the connection is taken over (see above). */
    HttpConnectionDataCallback on_data;
    struct {
        HttpConnectionOpenCallback on_open;
        HttpConnectionMessageCallback on_message;
        /** After each frame written: a module that keeps to the peer's pace sends its next one
         * from here. */
        HttpConnectionSentCallback on_sent;
    } ws;
    HttpConnectionCloseCallback on_close;
    HttpConnectionWakeupCallback on_wakeup;
    /** The module's data. */
    void* context;
} ConnectionContext;

/** A number unique among the connections of this run of the server, never 0. */
uint32_t http_connection_get_id(const HttpConnection* conn);

/** The peer's IPv4 address in host byte order (127.0.0.1 is 0x7F000001). */
uint32_t http_connection_get_peer_ipv4(const HttpConnection* conn);

/** The manager the connection belongs to (for its timers and wake-ups). */
WebServerMgr* http_connection_get_mgr(HttpConnection* conn);

/** The connection's slots, which live as long as the connection. */
ConnectionContext* http_connection_get_context(HttpConnection* conn);

/** Queues `len` bytes as they are, with no HTTP framing, and starts sending. It does not count as
 * the answer to a request. Not on a WebSocket. */
void http_connection_send(HttpConnection* conn, const void* data, size_t len);

/** Closes the connection once everything queued has been sent (and lingers as described above).
 * Called before an answer to a request whose body was not read, it drops the request. */
void http_connection_close_after_send(HttpConnection* conn);

/** From a request callback of a GET carrying "Sec-WebSocket-Key": answers the handshake, with
 * `extra_headers` (lines that each end in "\r\n", or NULL), once the callback has returned. False,
 * doing nothing, for any other request. */
bool http_connection_ws_upgrade(HttpConnection* conn, const HttpMessage* msg, const char* extra_headers);

/** Queues one WebSocket frame (a whole text or binary message, a ping, a pong, or a close). Only
 * after the handshake; frames go out in the order queued. */
void http_connection_ws_send(HttpConnection* conn, HttpWsOpcode opcode, const void* data, size_t len);

/** WebSocket frames queued and not yet written, the one being written included. */
size_t http_connection_ws_queued(const HttpConnection* conn);

/** The largest message the peer may send (a WebSocket's default is the body limit, 64 KiB); a
 * longer one closes the connection with status 1009. From `ws.on_open` on. */
void http_connection_ws_set_read_message_max(HttpConnection* conn, size_t bytes);

/** Bounds the connection's send buffer in the network stack to about `bytes`, as a small device's
 * stack would: a peer that stops reading then holds up the writes soon instead of after megabytes,
 * so a module that keeps to the peer's pace notices it. */
void http_connection_set_send_buffer(HttpConnection* conn, size_t bytes);

/** The header's value (names compared without regard to case; the first of several); `buf` NULL
 * when the request has no such header. */
HttpStr http_message_get_header(const HttpMessage* msg, const char* name);

/** The query argument `name` (the first of its name), percent-decoded ("+" is a space), into
 * `value`. False, `value` then empty, when it is absent, badly encoded, holds a NUL, or its
 * decoded text is longer than `max_len` bytes: an argument over its limit counts as absent, it is
 * never cut. "name=" gives true and an empty text. */
bool http_message_get_query_arg(const HttpMessage* msg, const char* name, VexoString* value, size_t max_len);

/** True when `str` holds exactly the terminated `text`. */
bool http_str_equal(HttpStr str, const char* text);

/* ---------------------------------------------------------------------------------------------
 * Answers. Every one goes out with "Content-Length"; `headers` are whole lines, each ending in
 * "\r\n" (or NULL). A request is answered once: the server answers nothing after the first.
 */

/** Every reply of the API carries these. */
#define HTTP_CORS_HEADERS                                                                             \
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

/** Status `status` with its standard reason, the headers and the body. */
void http_reply(HttpConnection* conn, int status, const char* headers, const void* body, size_t len);

/** As http_reply, the body formatted. */
void http_reply_printf(HttpConnection* conn, int status, const char* headers, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/** 200 and "{\"result\":\"OK\"}\n" with the JSON headers. */
void http_reply_ok(HttpConnection* conn);

/** `status` and "{\"error\":\"<message>\"}\n" (the message escaped for JSON) with the JSON
 * headers. */
void http_reply_error(HttpConnection* conn, int status, const char* message);

/** 405 with the JSON headers, "Allow: " and the methods of `allowed` in the order GET, POST,
 * DELETE, PUT, OPTIONS, HEAD, CONNECT, PATCH, TRACE (WebSocket spelled GET), and
 * "{\"error\":\"Method Not Allowed\"}\n". */
void http_reply_405_method_not_allowed(HttpConnection* conn, HttpMethod allowed);

/** Serves the card file `path` (storage's paths, "/data" and "/assets" of the server thread) in
 * pieces as the connection drains: 200 with its MIME type (by extension, or from
 * `mime_types_custom`: "ext=type,ext2=type2", "*" for every extension), its length and
 * `extra_headers`; a HEAD request gets the head alone. A directory serves its "index.html"; a
 * directory asked for without its trailing "/" is redirected (301) to it. Missing: 404. A file
 * that a connection of this server writes (a claim): 409 "File in use". A file that outlasts its
 * first piece stays claimed for reading until it is sent. */
void http_serve_file(HttpConnection* conn, const HttpMessage* msg, const char* path, const char* mime_types_custom,
                     const char* extra_headers);

/** Appends `text` as a JSON string, quotes included, to `out`. */
void http_json_escape_cat(VexoString* out, const char* text);

/* ---------------------------------------------------------------------------------------------
 * Routes.
 */

typedef enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

/** `path`: the request's path after the route's `uri` and one "/". True when the route took the
 * request. */
typedef bool (*HttpHandlerCallback)(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context);

/** One route. Tables of them are constant data of each module. */
typedef struct {
    /** Prefix of the paths the route takes, relative to its list. */
    const char* uri;
    /** The methods it accepts (a set). */
    HttpMethod method;
    HttpHandlerType type;
    /* File and Dir: the file, or the directory the request's path is resolved under; the extra
     * MIME mapping (or NULL) and lines added to every answer (or NULL). */
    const char* path;
    const char* mime_types_custom;
    const char* extra_headers;
    /* Custom: the route's context, made when the route is added to a list and freed with the
     * list (either may be NULL), and its callbacks (`on_headers` may be NULL). */
    void* (*ctx_alloc)(void);
    void (*ctx_free)(void* context);
    HttpHandlerCallback on_request;
    HttpHandlerCallback on_headers;
} HttpHandler;

typedef struct HttpHandlersList HttpHandlersList;

/** An empty list, owned by the caller. */
HttpHandlersList* http_handlers_list_alloc(void);

/** Frees the contexts of its Custom routes (`ctx_free`), then the list. */
void http_handlers_list_free(HttpHandlersList* list);

/** Makes the route's context (`ctx_alloc`) and inserts it at the head of the list: tried first. A
 * Custom route without `on_request`, or of an unknown type, stops the system. */
void http_handler_add(HttpHandlersList* list, const HttpHandler* handler);

/** Adds the `count` rows of `table` from the last to the first, so they are tried in table order,
 * ahead of what the list held. */
void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count);

/** Walks `list` for a request that has fully arrived (see the matching rule above). True when a
 * route took it (a 405 counts). */
bool http_handle_request(
    const VexoString* path, HttpMethod method, HttpHandlersList* list, HttpConnection* conn, const HttpMessage* msg);

/** Walks `list` at header time, over the Custom routes that have `on_headers`: a matching one with
 * the method in its set gets the call; one without answers 405 and drops the request. True when a
 * route took the request. */
bool http_handle_headers(
    const VexoString* path, HttpMethod method, HttpHandlersList* list, HttpConnection* conn, const HttpMessage* msg);

/* ---------------------------------------------------------------------------------------------
 * The server.
 */

#define WEB_SERVER_API_VERSION_MAJOR 19u
#define WEB_SERVER_API_VERSION_MINOR 0u
#define WEB_SERVER_API_VERSION_PATCH 0u

/** Thread entry of "WebSrv" (services table): listens on 127.0.0.1 (flat network mode) or every
 * IPv4 address (lab mode), port 80 or KORVANE_HTTP_PORT (lib/network), and serves for ever. A port
 * that cannot be bound is logged and leaves the device without the server. Never returns. */
int32_t web_srv_start(void* context);

/** The running server's manager; NULL until "WebSrv" listens. Any thread. */
WebServerMgr* web_srv_get_mgr(void);

/** Any thread: copies `len` bytes of `data` and hands them to the `on_wakeup` of the connection
 * `id` in the server thread, if it is still open then (otherwise they are dropped). Never blocks.
 * False for a NULL manager. */
bool web_srv_wakeup(WebServerMgr* mgr, uint32_t id, const void* data, size_t len);

/** A timer of the manager: its callback runs in the server thread. */
typedef struct WebServerTimer WebServerTimer;
typedef void (*WebServerTimerCallback)(void* context);

/** A stopped timer on `mgr`. Server thread; the caller frees it before the manager goes. */
WebServerTimer* web_srv_timer_alloc(WebServerMgr* mgr, WebServerTimerCallback callback, void* context);

/** (Re)starts the timer: the callback runs `period_ms` from now, and every `period_ms` after
 * that when `repeat`. Server thread, also from the timer's own callback. */
void web_srv_timer_start(WebServerTimer* timer, uint32_t period_ms, bool repeat);

/** Stops it: no callback runs until the next start. Server thread, also from its callback. */
void web_srv_timer_stop(WebServerTimer* timer);

/** Stops and frees it. Server thread, also from its own callback. */
void web_srv_timer_free(WebServerTimer* timer);

/* ---------------------------------------------------------------------------------------------
 * Card paths in use by the server's own connections. Paths are compared as the card compares
 * names: letter case, repeated "/", a trailing "/" and the trailing dots and spaces of a name do
 * not count, and "/data" and "/assets" stand for the server thread's folders. Server thread only.
 */

typedef struct HttpPathClaim HttpPathClaim;

/** Claims the card path `path` for reading (`write` false: any number of readers) or writing
 * (alone). NULL, claiming nothing, when it conflicts with a claim held now: a write claim on the
 * path, or for `write` any claim on it. The claim holds until web_srv_path_release; its holder
 * releases it before the manager goes (a connection's at its `on_close` at the latest). */
HttpPathClaim* web_srv_path_claim(WebServerMgr* mgr, const char* path, bool write);

/** Gives the claim up. NULL does nothing. */
void web_srv_path_release(HttpPathClaim* claim);

/** True when a claim lies on `path` or anywhere below it: a tree about to be copied, moved or
 * removed would meet it. */
bool web_srv_path_tree_claimed(WebServerMgr* mgr, const char* path);

/* ---------------------------------------------------------------------------------------------
 * Streamed uploads.
 */

/** Where a streamed body goes. Every callback runs in the server thread and gets the `context`
 * given to http_upload_start. */
typedef struct {
    /** The next piece of the body: at most 64 KiB, never past the declared length. False when it
     * could not be taken: the sink has answered (500, say), and the upload ends there. */
    bool (*write)(void* context, HttpConnection* conn, const uint8_t* data, size_t len);
    /** Every declared byte has been written: the sink completes its work and answers. */
    void (*finish)(void* context, HttpConnection* conn);
    /** Optional. Bytes beyond the declared length arrived before the end (`extra` of them in
     * this piece): the sink answers, the piece that carries them is not written and the upload
     * ends. NULL: those bytes are discarded and the body's own bytes written. */
    void (*excess)(void* context, HttpConnection* conn, uint64_t extra);
    /** The connection closes (a client that leaves, the 30 s without a byte, or the end after an
     * answer); `finished` tells whether `finish` ran. The last call: the sink lets go of what it
     * holds and frees `context`. */
    void (*close)(void* context, bool finished);
} HttpUploadSink;

/** From a header callback: takes the connection over for a body of `length` bytes (the declared
 * Content-Length) and streams it to `sink` (copied). What came with the head goes first; a length
 * of 0 finishes at once. Once the upload has ended (finished, failed, or refused for its excess)
 * the connection closes after the answer, and whatever still arrives is discarded. The upload
 * holds the connection's slots (`on_data`, `on_close`, `context`) until it closes. */
void http_upload_start(HttpConnection* conn, uint64_t length, const HttpUploadSink* sink, void* context);

/** "19.0.0" into `out`. Any thread; a NULL `out` stops the system. */
void web_server_get_api_version(VexoString* out);

#ifdef __cplusplus
}
#endif
