#pragma once

// The web server's internals shared by its own files and its tests: the manager's life (so a test
// can run a server of its own, with shorter limits, on a free port), the answers that stream a
// body, and the pieces of the request road that need no sockets.

#include "web_server.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What the server tolerates; the defaults are the device's.
struct WebServerLimits {
    size_t max_connections = 64;
    // Connections beyond max_connections that are still told 503 before they close.
    size_t max_refusing = 16;
    // What one peer other than 127.0.0.1 may hold, so that no peer takes the pool.
    size_t max_per_peer = 16;
    // Kept for 127.0.0.1, where the device's own bridges (Bluetooth LE, the cloud's proxy) come
    // from: the other peers together hold at most max_connections minus these.
    size_t reserved_for_loopback = 16;
    size_t head_limit = 8 * 1024;
    size_t body_limit = 64 * 1024;
    uint32_t head_timeout_ms = 10000;
    uint32_t idle_timeout_ms = 30000;
    // The whole body of a request read into memory, from the end of its head.
    uint32_t body_timeout_ms = 30000;
    // A taken-over body of a declared length has body_timeout_ms plus its length at this rate.
    uint32_t upload_min_bytes_per_s = 16 * 1024;
    uint32_t taken_over_timeout_ms = 30000;
    uint32_t write_timeout_ms = 30000;
    uint32_t linger_ms = 2000;
    // How often deadlines are looked at.
    uint32_t sweep_ms = 250;
};

// A manager with these limits and an empty root list. Every function below runs in the thread
// that polls the manager (it allocates in that thread's heap).
WebServerMgr* web_server_mgr_alloc(const WebServerLimits& limits);
// Closes every connection (their on_close run) and frees the manager and its root list.
void web_server_mgr_free(WebServerMgr* mgr);
// Listens on `ipv4` (host byte order), `port` (0: any free one). False, logged, when it cannot.
bool web_server_mgr_listen(WebServerMgr* mgr, uint32_t ipv4, uint16_t port);
// The port it listens on.
uint16_t web_server_mgr_get_port(WebServerMgr* mgr);
// The root list of routes, which the manager owns.
HttpHandlersList* web_server_mgr_get_routes(WebServerMgr* mgr);
// Runs the manager's work for at most `ms` milliseconds.
void web_server_mgr_poll(WebServerMgr* mgr, uint32_t ms);
// Connections open now (those being refused included).
size_t web_server_mgr_connection_count(WebServerMgr* mgr);
// Connection objects in memory, in every manager, closed ones whose last operations have not
// ended yet included: once those have, it comes back to the open ones.
size_t web_server_connections_in_memory();

// The card paths claimed by the manager's connections (web_srv_path_claim).
struct HttpPathClaims;
HttpPathClaims* http_path_claims_alloc();
// Every claim must have been released.
void http_path_claims_free(HttpPathClaims* claims);
HttpPathClaims* web_server_mgr_get_claims(WebServerMgr* mgr);

// The form in which claims compare paths: "/data" and "/assets" resolved for the calling thread,
// every name in lower case without its trailing dots and spaces, empty names dropped ("/" for
// none).
std::string http_path_canonical(const char* path);

// The body of an answer, read piece by piece as the connection drains: `read` fills at most `size`
// bytes and returns how many (0 ends the body early: the connection then closes, since the length
// it announced was not kept); `done` runs once, when the body is sent or the connection closes.
struct HttpBodySource {
    size_t (*read)(void* context, uint8_t* buffer, size_t size);
    void (*done)(void* context);
    void* context;
};

// As http_reply, with a body of `length` bytes from `source` (for a HEAD request the head alone;
// `done` still runs).
void http_reply_stream(HttpConnection* conn, int status, const char* headers, uint64_t length,
                       const HttpBodySource& source);

// The method of a request: its text (any letter case) and whether it carries "Sec-WebSocket-Key".
HttpMethod http_method_parse(HttpStr text, bool websocket_key);

// `out` = the bytes of `str`.
void http_str_copy(HttpStr str, VexoString* out);

// Percent-decodes `len` bytes ("+" is a space when `form`). False for a "%" not followed by two
// hexadecimal digits, or a decoded NUL.
bool http_url_decode(const char* text, size_t len, bool form, VexoString* out);

// Where a Dir route's request leads: `out` = `root` + the decoded path. False (400) for a path
// that does not decode, or holds a "." or ".." segment, a NUL or a backslash.
bool http_dir_resolve(const char* root, HttpStr uri, VexoString* out);

// The MIME type of `path`: from `custom` ("ext=type,...", "*=type") first, then the built-in
// table; "text/plain; charset=utf-8" for anything else. Points into `custom` (written into
// `scratch`) or into static storage.
const char* http_mime_type(const char* path, const char* custom, VexoString* scratch);

// The server thread's uptime: the 32-bit tick made 64 bits long. Each call sees the tick once;
// called at least once per wrap (the server's loop calls it every second), it never loses one.
class TickExtender {
public:
    uint64_t extend(uint32_t tick) {
        if(tick < last_) high_ += uint64_t{1} << 32;
        last_ = tick;
        return high_ | tick;
    }

private:
    uint64_t high_ = 0;
    uint32_t last_ = 0;
};

// Milliseconds since start, from the server thread's extender.
uint64_t web_server_uptime_ms();
