/*
 * Gives the server tests a set of routes that exercise its handler callbacks: plain replies,
 * streamed uploads, delayed replies, WebSocket echo, timers and early refusals. Each request's
 * state hangs on its connection's context and is released by that connection's close callback.
 * What a test needs to see from outside goes into one shared ModuleLog, which is read and written
 * under its lock. The table at the end binds the routes to their handlers.
 */
#include "test_module.h"

#include <string>

namespace web_server_test {

namespace {

// One upload in progress. upload_headers allocates it, the connection's context carries it, and
// upload_close deletes it.
struct Upload {
    uint64_t expected;
    uint64_t received;
    std::string bytes;
};

void note_closed(HttpConnection* conn) {
    ModuleLog& log = module_log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.closed.insert(http_connection_get_id(conn));
    // A connection that closes before it was woken also stops waiting, so a test does not try to
    // wake one that is gone.
    log.waiting.erase(http_connection_get_id(conn));
}

bool echo(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    // Joins method, path, query and body with single spaces, such as "POST /echo a=1 hi". Query
    // and body may have a null pointer, which std::string must not be built from, so they become
    // "" and their space remains.
    const std::string text = std::string(msg->method.buf, msg->method.len) + " " + std::string(msg->uri.buf, msg->uri.len) +
                             " " + std::string(msg->query.buf == nullptr ? "" : std::string(msg->query.buf, msg->query.len)) +
                             " " + std::string(msg->body.buf == nullptr ? "" : std::string(msg->body.buf, msg->body.len));
    http_reply(conn, 200, "Content-Type: text/plain\r\n", text.data(), text.size());
    return true;
}

void upload_data(HttpConnection* conn, const uint8_t* data, size_t len) {
    ConnectionContext* ctx = http_connection_get_context(conn);
    auto* upload = static_cast<Upload*>(ctx->context);
    if(upload->received >= upload->expected) return;
    // Takes no more than was announced: with 10 expected and 8 received, a chunk of 5 adds 2 bytes
    // and the other 3 are dropped.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(len, upload->expected - upload->received));
    upload->bytes.append(reinterpret_cast<const char*>(data), take);
    upload->received += take;
    if(upload->received == upload->expected) {
        http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"received\":%llu}\n",
                          static_cast<unsigned long long>(upload->received));
        http_connection_close_after_send(conn);
    }
}

void upload_close(HttpConnection* conn) {
    ConnectionContext* ctx = http_connection_get_context(conn);
    auto* upload = static_cast<Upload*>(ctx->context);
    {
        // The inner block lets go of the lock before note_closed() takes it again; std::mutex is
        // not recursive, so holding it across that call would deadlock. An upload cut short is
        // logged too, with the bytes that came.
        ModuleLog& log = module_log();
        std::lock_guard<std::mutex> guard(log.lock);
        log.uploaded = upload->received;
        log.last_upload_bytes = upload->bytes;
    }
    delete upload;
    ctx->context = nullptr;
    note_closed(conn);
}

bool upload_headers(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    // The announced length is the only way upload_data knows the end, so a request without one is
    // turned away before its body is read.
    if(!msg->has_content_length) {
        http_reply_error(conn, 411, "Length Required");
        http_connection_close_after_send(conn);
        return true;
    }
    ConnectionContext* ctx = http_connection_get_context(conn);
    ctx->context = new Upload{msg->content_length, 0, {}};
    ctx->on_data = upload_data;
    ctx->on_close = upload_close;
    if(msg->content_length == 0) upload_data(conn, nullptr, 0);
    return true;
}

// Fills the on_request place of the two routes whose work is done in on_headers.
bool upload_request(const VexoString*, HttpMethod, HttpConnection*, const HttpMessage*, void*) {
    return false;
}

void later_wakeup(HttpConnection* conn, const void* data, size_t len) {
    {
        // The lock covers only the log and is released before the reply is sent. The reply's body
        // is whatever bytes the wakeup carried.
        ModuleLog& log = module_log();
        std::lock_guard<std::mutex> guard(log.lock);
        log.wakeups++;
        log.waiting.erase(http_connection_get_id(conn));
    }
    http_reply(conn, 200, "Content-Type: text/plain\r\n", data, len);
}

bool later(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    ConnectionContext* ctx = http_connection_get_context(conn);
    // Both callbacks are set before the id appears in `waiting`, because a test may wake the
    // connection as soon as it sees the id there.
    ctx->on_wakeup = later_wakeup;
    ctx->on_close = note_closed;
    ModuleLog& log = module_log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.waiting.insert(http_connection_get_id(conn));
    return true;
}

void ws_message(HttpConnection* conn, const HttpWsMessage* message) {
    // Other opcodes are not echoed.
    if(message->opcode == HttpWsOpcodeText || message->opcode == HttpWsOpcodeBinary) {
        http_connection_ws_send(conn, message->opcode, message->data, message->len);
    }
    // Checked after the echo, so the client gets its "bye" back before the connection closes. Only
    // a text message counts; a binary "bye" is just echoed.
    if(message->opcode == HttpWsOpcodeText && std::string(reinterpret_cast<const char*>(message->data), message->len) == "bye") {
        http_connection_close_after_send(conn);
    }
}

void ws_open(HttpConnection* conn, const HttpMessage*) {
    static constexpr char kHello[] = "hello";
    // The size less one leaves out the terminating zero, so 5 bytes are sent.
    http_connection_ws_send(conn, HttpWsOpcodeText, kHello, sizeof(kHello) - 1);
}

bool ws(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    ConnectionContext* ctx = http_connection_get_context(conn);
    // The callbacks are in place before the upgrade, so the greeting and the first message find
    // their handlers.
    ctx->ws.on_open = ws_open;
    ctx->ws.on_message = ws_message;
    ctx->on_close = note_closed;
    return http_connection_ws_upgrade(conn, msg, "X-Test: echo\r\n");
}

// Answers once its timer has fired three times (repeating) or once (one-shot), then frees it from
// its own callback.
struct Ticks {
    HttpConnection* conn;
    // Null once the timer has been freed, which is how ticks_close knows whether that is still to
    // be done.
    WebServerTimer* timer;
    int wanted;
    int count;
};

void tick(void* context) {
    auto* ticks = static_cast<Ticks*>(context);
    if(++ticks->count < ticks->wanted) return;
    // Freed and cleared before the reply, so a repeating timer cannot fire again and the close
    // callback does not free it twice.
    web_srv_timer_free(ticks->timer);
    ticks->timer = nullptr;
    http_reply_printf(ticks->conn, 200, "Content-Type: text/plain\r\n", "%d ticks", ticks->count);
}

void ticks_close(HttpConnection* conn) {
    ConnectionContext* ctx = http_connection_get_context(conn);
    auto* ticks = static_cast<Ticks*>(ctx->context);
    // A client may leave before the last tick. The timer has to go before the state it points to,
    // or it would fire with a deleted context.
    if(ticks->timer != nullptr) web_srv_timer_free(ticks->timer);
    delete ticks;
    note_closed(conn);
}

bool ticks(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    const bool repeat = http_str_equal(msg->query, "repeat");
    // The timer starts as null because its allocation needs the address of this state. With
    // "repeat" the answer is "3 ticks" after about 150 ms, otherwise "1 ticks" after about 50 ms.
    auto* state = new Ticks{conn, nullptr, repeat ? 3 : 1, 0};
    state->timer = web_srv_timer_alloc(http_connection_get_mgr(conn), tick, state);
    // A start replaces the one before it: only the last period counts.
    web_srv_timer_start(state->timer, 5000, false);
    web_srv_timer_start(state->timer, 50, repeat);
    ConnectionContext* ctx = http_connection_get_context(conn);
    ctx->context = state;
    ctx->on_close = ticks_close;
    return true;
}

bool refuse_headers(const VexoString*, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    // Answered from the headers alone, so the client is refused without its body being waited for.
    http_reply_error(conn, 403, "Forbidden");
    http_connection_close_after_send(conn);
    return true;
}

} // namespace

ModuleLog& module_log() {
    // Allocated once and never deleted, so it is still valid for a connection that closes while
    // the process is ending and statics are being destroyed.
    static ModuleLog* log = new ModuleLog();
    return *log;
}

const HttpHandler test_module_handlers[] = {
    {.uri = "/echo", .method = HttpMethodAny, .type = HttpHandlerCustom, .on_request = echo},
    {.uri = "/upload",
     .method = HttpMethodPost,
     .type = HttpHandlerCustom,
     .on_request = upload_request,
     .on_headers = upload_headers},
    {.uri = "/later", .method = HttpMethodAny, .type = HttpHandlerCustom, .on_request = later},
    {.uri = "/ws", .method = HttpMethodWebSocket, .type = HttpHandlerCustom, .on_request = ws},
    {.uri = "/ticks", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = ticks},
    {.uri = "/refuse",
     .method = HttpMethodPost,
     .type = HttpHandlerCustom,
     .on_request = upload_request,
     .on_headers = refuse_headers},
};
// Computed from the table, so a route added above is counted without a change here.
const size_t test_module_handlers_count = sizeof(test_module_handlers) / sizeof(test_module_handlers[0]);

} // namespace web_server_test
