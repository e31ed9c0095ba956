#pragma once

// The connection manager and its connections over Boost.Asio and Boost.Beast: shared by the two
// translation units that speak to sockets (web_server_mgr.cpp, web_server_connection.cpp) and by
// nothing else.

#include "web_server_private.h"

#include <network_asio.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace web_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

enum class ConnState {
    // Waiting for the first byte of a request.
    Idle,
    ReadingHead,
    ReadingBody,
    // Inside the route callbacks.
    Handling,
    // The request callbacks returned without answering: the answer comes later.
    AwaitingReply,
    // The answer is going out.
    Responding,
    TakenOver,
    Upgrading,
    WebSocket,
    // Sending what is queued, then discarding input until the peer closes or time is up.
    Lingering,
    Closed,
};

struct WsFrame {
    HttpWsOpcode opcode;
    std::string data;
};

} // namespace web_server

struct WebServerMgr;

struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
    HttpConnection(WebServerMgr* mgr, uint32_t id, web_server::tcp::socket socket, uint32_t peer);
    ~HttpConnection();

    // Starts serving: reading the first request, or telling the peer 503 when `refused`.
    void start(bool refused);
    // Ends the connection at once; on_close runs once.
    void close();
    // Closes the connection once what is queued is out, then lingers.
    void close_gracefully();
    // Called by the manager's sweep: applies the deadline of the current state.
    void check_deadline(web_server::Clock::time_point now);
    // Whether a new connection may take this one's place.
    bool evictable() const;
    void wakeup(const std::vector<uint8_t>& payload);

    void reply(int status, const char* headers, const void* body, size_t len, const HttpBodySource* source,
               uint64_t source_length);
    void send_raw(const void* data, size_t len);
    void mark_close_after_send();
    bool request_upgrade(const HttpMessage* msg, const char* extra_headers);
    void ws_send(HttpWsOpcode opcode, const void* data, size_t len);
    size_t ws_queued() const { return ws_out_.size(); }
    void ws_set_read_message_max(size_t bytes);
    void set_send_buffer(size_t bytes);

    WebServerMgr* const mgr;
    const uint32_t id;
    const uint32_t peer;
    ConnectionContext ctx{};
    web_server::ConnState state = web_server::ConnState::Idle;
    web_server::Clock::time_point state_since;
    // Beyond the connection limit: told 503, then closed.
    bool refused = false;

private:
    void set_state(web_server::ConnState next);
    void start_read();
    void on_read(const boost::system::error_code& ec, size_t size);
    void process();
    // Gives the parser what is buffered; false when it needs more (a read is started) or refused
    // the request (it is answered).
    bool feed_parser();
    void new_parser();
    void build_view(bool with_body);
    void on_head();
    void on_request();
    void take_over();
    void deliver_data();
    void fail(int status, const char* message);
    // Queues the answer whatever the state (the server's own refusals come outside a request).
    void queue_reply(int status, const char* headers, const void* body, size_t len, const HttpBodySource* source,
                     uint64_t source_length);
    void flush();
    void on_written(const boost::system::error_code& ec);
    bool drained() const;
    void maybe_drained();
    void on_drained();
    void finish_response();
    void begin_linger();
    void end_source();
    void upgrade();
    void ws_read();
    void ws_flush();
    void ws_deliver(HttpWsOpcode opcode, const void* data, size_t len);

    web_server::tcp::socket socket_;
    std::optional<web_server::websocket::stream<web_server::tcp::socket>> ws_;
    web_server::beast::flat_buffer in_;
    web_server::beast::flat_buffer ws_in_;
    std::optional<web_server::http::request_parser<web_server::http::string_body>> parser_;
    HttpMessage view_{};
    std::vector<HttpHeader> view_headers_;
    // The request being handled arrived at header time only (its body not read).
    bool at_head_ = false;
    bool replied_ = false;
    bool keep_alive_ = true;
    bool close_after_send_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool linger_started_ = false;
    bool head_request_ = false;
    bool upgrade_pending_ = false;
    std::string upgrade_headers_;
    std::string out_;
    std::string writing_buffer_;
    std::optional<HttpBodySource> source_;
    uint64_t source_left_ = 0;
    std::deque<web_server::WsFrame> ws_out_;
    bool ws_writing_ = false;
    bool ws_closing_ = false;
    web_server::Clock::time_point head_started_;
    // The whole body's deadline, while one is expected; bytes a taken-over body still owes.
    std::optional<web_server::Clock::time_point> body_deadline_;
    uint64_t body_owed_ = 0;
    // The last byte read, and the last write started or finished.
    web_server::Clock::time_point last_progress_;
    web_server::Clock::time_point write_progress_;
    web_server::Clock::time_point linger_since_;
};

struct WebServerMgr {
    explicit WebServerMgr(const WebServerLimits& limits);

    web_server::asio::io_context io{1};
    // Keeps a poll waiting for its whole time when nothing is under way (no listener, no
    // connection, no timer): an io_context without work returns at once.
    web_server::asio::executor_work_guard<web_server::asio::io_context::executor_type> idle{io.get_executor()};
    web_server::tcp::acceptor acceptor{io};
    web_server::asio::steady_timer sweep_timer{io};
    // The sweep runs only while there are connections, so an idle server sleeps in its poll.
    bool sweeping = false;
    WebServerLimits limits;
    HttpHandlersList* routes = nullptr;
    HttpPathClaims* claims = nullptr;
    // By id: the oldest connection first.
    std::map<uint32_t, std::shared_ptr<HttpConnection>> connections;
    uint32_t next_id = 1;
    uint16_t port = 0;

    void forget(uint32_t id);
    size_t refusing() const;
};
