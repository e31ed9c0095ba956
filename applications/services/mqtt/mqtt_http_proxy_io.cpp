// The proxy's event loop: each checked request goes over its own TCP connection to the local web
// server, unchanged, and the raw answer is collected until a parser fed with a copy of it says
// the answer is complete (by Content-Length, the last chunk, or the server's close).

#include "mqtt_http_proxy_private.h"

#include <core/kernel.h>
#include <core/log.h>

#include <network_asio.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// How often requests are checked for their deadline.
constexpr auto kSweepPeriod = std::chrono::milliseconds(1000);

struct LocalConnection {
    explicit LocalConnection(asio::io_context& context) : socket(context) {}

    std::unique_ptr<MqttHttpProxyRequest> request;
    tcp::socket socket;
    bool head = false;
    // The answer as it came, and how much of it the parser has taken.
    std::string response;
    size_t parsed = 0;
    std::optional<http::response_parser<http::buffer_body>> parser;
    std::array<char, 4096> read_buffer{};
    // The parser's body goes nowhere: only its framing counts.
    std::array<char, 4096> body_sink{};
};

} // namespace

struct MqttHttpProxy {
    MqttHttpProxy(uint16_t local_port, MqttHttpProxyReply reply_to) : port(local_port), reply(std::move(reply_to)) {}

    asio::io_context context;
    asio::steady_timer sweep{context};
    uint16_t port;
    MqttHttpProxyReply reply;
    uint64_t next_id = 1;
    std::map<uint64_t, std::unique_ptr<LocalConnection>> connections;
};

namespace {

void close_connection(MqttHttpProxy* proxy, uint64_t id) {
    const auto found = proxy->connections.find(id);
    if(found == proxy->connections.end()) return;
    boost::system::error_code ignored;
    found->second->socket.close(ignored);
    proxy->connections.erase(found);
    VEXO_LOG_T(kMqttHttpProxyTag, "HTTP connection closed");
}

LocalConnection* find(MqttHttpProxy* proxy, uint64_t id) {
    const auto found = proxy->connections.find(id);
    return found == proxy->connections.end() ? nullptr : found->second.get();
}

void new_parser(LocalConnection* connection) {
    connection->parser.emplace();
    connection->parser->body_limit(kMqttHttpProxyResponseMax);
    connection->parser->skip(connection->head);
}

enum class Parsed { Ok, TooLarge, Malformed };

// Feeds what the parser has not seen yet.
Parsed parse(LocalConnection* connection) {
    while(connection->parsed < connection->response.size() && !connection->parser->is_done()) {
        auto& body = connection->parser->get().body();
        body.data = connection->body_sink.data();
        body.size = connection->body_sink.size();
        boost::system::error_code ec;
        const size_t used = connection->parser->put(
            asio::buffer(connection->response.data() + connection->parsed, connection->response.size() - connection->parsed), ec);
        connection->parsed += used;
        if(ec == http::error::need_buffer) continue;
        if(ec == http::error::need_more) return Parsed::Ok;
        // Announced by its length before it arrives.
        if(ec == http::error::body_limit) return Parsed::TooLarge;
        if(ec) return Parsed::Malformed;
        if(connection->parser->is_done() && connection->parser->get().result_int() / 100 == 1) {
            // An interim answer ("100 Continue") is not the answer.
            connection->response.erase(0, connection->parsed);
            connection->parsed = 0;
            new_parser(connection);
        }
    }
    return Parsed::Ok;
}

void finish(MqttHttpProxy* proxy, uint64_t id) {
    LocalConnection* connection = find(proxy, id);
    const std::string& response = connection->response;
    VEXO_LOG_T(kMqttHttpProxyTag, "HTTP resp: %.*s", static_cast<int>(response.size()), response.data());
    if(connection->request->wants_reply()) proxy->reply(*connection->request, response);
    close_connection(proxy, id);
}

void read_more(MqttHttpProxy* proxy, uint64_t id) {
    LocalConnection* connection = find(proxy, id);
    connection->socket.async_read_some(asio::buffer(connection->read_buffer),
                                       [proxy, id](const boost::system::error_code& error, size_t size) {
        LocalConnection* connection = find(proxy, id);
        if(connection == nullptr) return;
        if(error == asio::error::eof) {
            // The server's close ends an answer without a length.
            boost::system::error_code ec;
            if(!connection->parser->is_done()) connection->parser->put_eof(ec);
            if(!ec && connection->parser->is_done()) {
                finish(proxy, id);
            } else {
                VEXO_LOG_E(kMqttHttpProxyTag, "HTTP response incomplete");
                close_connection(proxy, id);
            }
            return;
        }
        if(error) {
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP connection error: %s", error.message().c_str());
            close_connection(proxy, id);
            return;
        }
        if(connection->response.size() + size > kMqttHttpProxyResponseMax) {
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP response too large");
            close_connection(proxy, id);
            return;
        }
        connection->response.append(connection->read_buffer.data(), size);
        const Parsed parsed = parse(connection);
        if(parsed != Parsed::Ok) {
            VEXO_LOG_E(kMqttHttpProxyTag, parsed == Parsed::TooLarge ? "HTTP response too large" : "HTTP response malformed");
            close_connection(proxy, id);
        } else if(connection->parser->is_done()) {
            finish(proxy, id);
        } else {
            read_more(proxy, id);
        }
    });
}

void refuse(MqttHttpProxy* proxy, const MqttHttpProxyRequest& request) {
    if(request.wants_reply()) proxy->reply(request, std::string_view(kMqttHttpProxyRefusal, sizeof kMqttHttpProxyRefusal - 1));
}

void start(MqttHttpProxy* proxy, std::unique_ptr<MqttHttpProxyRequest> request) {
    const MqttHttpProxyVerdict verdict = mqtt_http_proxy_check(request->data);
    if(!verdict.allowed) {
        VEXO_LOG_E(kMqttHttpProxyTag, "Bad request");
        refuse(proxy, *request);
        return;
    }
    const uint64_t id = proxy->next_id++;
    auto connection = std::make_unique<LocalConnection>(proxy->context);
    connection->request = std::move(request);
    connection->head = verdict.head;
    new_parser(connection.get());
    LocalConnection* raw = connection.get();
    proxy->connections.emplace(id, std::move(connection));
    const tcp::endpoint local(asio::ip::address_v4::loopback(), proxy->port);
    raw->socket.async_connect(local, [proxy, id](const boost::system::error_code& error) {
        LocalConnection* connection = find(proxy, id);
        if(connection == nullptr) return;
        if(error) {
            VEXO_LOG_E(kMqttHttpProxyTag, "Failed to process request");
            refuse(proxy, *connection->request);
            close_connection(proxy, id);
            return;
        }
        asio::async_write(connection->socket, asio::buffer(connection->request->data),
                          [proxy, id](const boost::system::error_code& error, size_t) {
            if(find(proxy, id) == nullptr) return;
            if(error) {
                VEXO_LOG_E(kMqttHttpProxyTag, "HTTP connection error: %s", error.message().c_str());
                close_connection(proxy, id);
                return;
            }
            read_more(proxy, id);
        });
    });
}

void schedule_sweep(MqttHttpProxy* proxy) {
    proxy->sweep.expires_after(kSweepPeriod);
    proxy->sweep.async_wait([proxy](const boost::system::error_code& error) {
        if(error) return;
        const uint32_t now = vexo_get_tick();
        const uint32_t limit = vexo_ms_to_ticks(kMqttHttpProxyTimeoutMs);
        std::vector<uint64_t> late;
        for(const auto& [id, connection] : proxy->connections) {
            if(now - connection->request->start_tick >= limit) late.push_back(id);
        }
        for(const uint64_t id : late) {
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP timeout");
            close_connection(proxy, id);
        }
        schedule_sweep(proxy);
    });
}

} // namespace

MqttHttpProxy* mqtt_http_proxy_alloc(uint16_t port, MqttHttpProxyReply reply) {
    auto* proxy = new MqttHttpProxy(port, std::move(reply));
    schedule_sweep(proxy);
    return proxy;
}

void mqtt_http_proxy_free(MqttHttpProxy* proxy) {
    delete proxy;
}

void mqtt_http_proxy_submit(MqttHttpProxy* proxy, std::unique_ptr<MqttHttpProxyRequest> request) {
    asio::post(proxy->context, [proxy, request = std::move(request)]() mutable { start(proxy, std::move(request)); });
}

void mqtt_http_proxy_run_for(MqttHttpProxy* proxy, uint32_t timeout_ms) {
    proxy->context.run_for(std::chrono::milliseconds(timeout_ms));
    if(proxy->context.stopped()) proxy->context.restart();
}

size_t mqtt_http_proxy_pending(const MqttHttpProxy* proxy) {
    return proxy->connections.size();
}
