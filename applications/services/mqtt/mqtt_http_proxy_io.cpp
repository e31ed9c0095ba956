// The proxy's event loop: each checked request goes over its own TCP connection to the local web
// server, unchanged, and the raw answer is collected until it is complete. A few
// requests go at once; the rest wait their turn or are answered busy. Every request that wants a
// reply gets one, except one whose local answer is late (the cloud has its own deadline).

#include "mqtt_http_proxy_private.h"

#include <core/kernel.h>
#include <core/log.h>

#include <network_asio.h>

#include <array>
#include <chrono>
#include <deque>
#include <map>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How often requests are checked for their deadline.
constexpr auto kSweepPeriod = std::chrono::milliseconds(1000);

// Lives on the heap and is owned by the connections map, so its address holds while asio reads
// into read_buffer and writes from the request's data. The callbacks don't keep it alive: they
// carry its id and look it up again.
struct LocalConnection {
    LocalConnection(asio::io_context& context, bool head) : socket(context), answer(head) {}

    // Kept until the reply is made: the write sends its data in place, and the reply needs its
    // topic and correlation bytes.
    std::unique_ptr<MqttHttpProxyRequest> request;
    tcp::socket socket;
    MqttHttpProxyAnswer answer;
    std::array<char, 4096> read_buffer{};
};

} // namespace

struct MqttHttpProxy {
    MqttHttpProxy(uint16_t local_port, MqttHttpProxyReply reply_to) : port(local_port), reply(std::move(reply_to)) {}

    // Declared first so that it is destroyed last: the work guard, the timer and the connections'
    // sockets all refer to it.
    asio::io_context context;
    // Keeps run_for waiting for its whole time when nothing is under way: an io_context without
    // work returns at once, and the thread's loop would spin.
    asio::executor_work_guard<asio::io_context::executor_type> idle{context.get_executor()};
    asio::steady_timer sweep{context};
    // The sweep runs only while requests are under way or waiting, so an idle proxy sleeps.
    bool sweeping = false;
    uint16_t port;
    MqttHttpProxyReply reply;
    // Ids only count up, so a late callback of a closed connection finds nothing instead of a
    // newer connection.
    uint64_t next_id = 1;
    std::map<uint64_t, std::unique_ptr<LocalConnection>> connections;
    // Checked requests waiting for a connection, in arrival order (with whether each is a HEAD
    // request), and their bytes.
    std::deque<std::pair<std::unique_ptr<MqttHttpProxyRequest>, bool>> waiting;
    // The sum of data.size() over the waiting queue; whoever adds or removes an entry must change
    // it too.
    size_t waiting_bytes = 0;
};

namespace {

void forward_waiting(MqttHttpProxy* proxy);

// Ends a connection and gives its place to waiting requests. Closing makes the socket's
// outstanding operation complete with an error, and its callback then finds no such id and
// returns. Pointers from find() for this id are dead afterwards; a second call for the same id
// does nothing.
void close_connection(MqttHttpProxy* proxy, uint64_t id) {
    const auto found = proxy->connections.find(id);
    if(found == proxy->connections.end()) return;
    boost::system::error_code ignored;
    found->second->socket.close(ignored);
    proxy->connections.erase(found);
    VEXO_LOG_T(kMqttHttpProxyTag, "HTTP connection closed");
    // Must follow the erase, as the freed place is seen through connections.size(): with 8 active
    // it falls to 7 and one waiting request can go.
    forward_waiting(proxy);
}

LocalConnection* find(MqttHttpProxy* proxy, uint64_t id) {
    const auto found = proxy->connections.find(id);
    return found == proxy->connections.end() ? nullptr : found->second.get();
}

void answer(MqttHttpProxy* proxy, const MqttHttpProxyRequest& request, std::string_view response) {
    if(request.wants_reply()) proxy->reply(request, response);
}

void busy(MqttHttpProxy* proxy, const MqttHttpProxyRequest& request) {
    // The array's size counts its closing null, which must not be published: 56 bytes in the
    // array, 55 in the answer.
    answer(proxy, request, std::string_view(kMqttHttpProxyBusy, sizeof kMqttHttpProxyBusy - 1));
}

// The local server gave no answer that can be passed on: the proxy answers for it.
void fail(MqttHttpProxy* proxy, uint64_t id, const char* why) {
    VEXO_LOG_E(kMqttHttpProxyTag, "%s", why);
    // The reply comes first because closing destroys the request it is made for. The id must still
    // be in the map, since the lookup is not checked here.
    busy(proxy, *find(proxy, id)->request);
    close_connection(proxy, id);
}

void finish(MqttHttpProxy* proxy, uint64_t id) {
    LocalConnection* connection = find(proxy, id);
    // A reference into the connection, not a copy, so the connection may be closed only after the
    // reply.
    const std::string& response = connection->answer.bytes();
    VEXO_LOG_T(kMqttHttpProxyTag, "HTTP resp: %.*s", static_cast<int>(response.size()), response.data());
    answer(proxy, *connection->request, response);
    close_connection(proxy, id);
}

// Starts one read; its callback either starts the next or ends the connection, so two reads never
// share read_buffer.
void read_more(MqttHttpProxy* proxy, uint64_t id) {
    LocalConnection* connection = find(proxy, id);
    connection->socket.async_read_some(asio::buffer(connection->read_buffer),
                                       [proxy, id](const boost::system::error_code& error, size_t size) {
        LocalConnection* connection = find(proxy, id);
        if(connection == nullptr) return;
        using State = MqttHttpProxyAnswer::State;
        State state = State::More;
        // The server's close may be what completes an answer without a length, so the parser
        // decides. After another error, such as a reset, the answer counts as broken off.
        if(error == asio::error::eof) {
            state = connection->answer.end();
        } else if(error) {
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP connection error: %s", error.message().c_str());
            state = State::Incomplete;
        } else {
            state = connection->answer.add(std::string_view(connection->read_buffer.data(), size));
        }
        switch(state) {
        case State::More: read_more(proxy, id); break;
        case State::Done: finish(proxy, id); break;
        case State::TooLarge: fail(proxy, id, "HTTP response too large"); break;
        case State::Malformed: fail(proxy, id, "HTTP response malformed"); break;
        case State::Empty: fail(proxy, id, "HTTP response empty"); break;
        case State::Incomplete: fail(proxy, id, "HTTP response incomplete"); break;
        }
    });
}

void refuse(MqttHttpProxy* proxy, const MqttHttpProxyRequest& request) {
    answer(proxy, request, std::string_view(kMqttHttpProxyRefusal, sizeof kMqttHttpProxyRefusal - 1));
}

// The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
// is 512 ticks. A request exactly at the limit is already late.
bool is_late(const MqttHttpProxyRequest& request, uint32_t now) {
    return now - request.start_tick >= vexo_ms_to_ticks(kMqttHttpProxyTimeoutMs);
}

void forward(MqttHttpProxy* proxy, std::unique_ptr<MqttHttpProxyRequest> request, bool head) {
    const uint64_t id = proxy->next_id++;
    auto connection = std::make_unique<LocalConnection>(proxy->context, head);
    connection->request = std::move(request);
    LocalConnection* raw = connection.get();
    // Entered before connecting, so the place counts as taken at once and the callback can find
    // its connection. Moving the unique_ptr leaves the object where raw points.
    proxy->connections.emplace(id, std::move(connection));
    const tcp::endpoint local(asio::ip::address_v4::loopback(), proxy->port);
    raw->socket.async_connect(local, [proxy, id](const boost::system::error_code& error) {
        LocalConnection* connection = find(proxy, id);
        if(connection == nullptr) return;
        if(error) {
            VEXO_LOG_E(kMqttHttpProxyTag, "Failed to process request");
            // A failed connect gets the 422 refusal, while failures after it get the 503 busy
            // answer.
            refuse(proxy, *connection->request);
            close_connection(proxy, id);
            return;
        }
        // The buffer only points at the request's data, which must stay unchanged until the write
        // is done. Reading starts once the whole request is written.
        asio::async_write(connection->socket, asio::buffer(connection->request->data),
                          [proxy, id](const boost::system::error_code& error, size_t) {
            if(find(proxy, id) == nullptr) return;
            if(error) {
                VEXO_LOG_E(kMqttHttpProxyTag, "HTTP connection error: %s", error.message().c_str());
                fail(proxy, id, "HTTP response incomplete");
                return;
            }
            read_more(proxy, id);
        });
    });
}

// Fills free places from the front of the queue. A late request is answered busy without taking a
// place, so the loop goes on to the next one.
void forward_waiting(MqttHttpProxy* proxy) {
    while(proxy->connections.size() < kMqttHttpProxyActiveMax && !proxy->waiting.empty()) {
        auto [request, head] = std::move(proxy->waiting.front());
        proxy->waiting.pop_front();
        // Counted off while the request is still here: forward() takes it over below.
        proxy->waiting_bytes -= request->data.size();
        if(is_late(*request, vexo_get_tick())) {
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP timeout");
            busy(proxy, *request);
        } else {
            forward(proxy, std::move(request), head);
        }
    }
}

void schedule_sweep(MqttHttpProxy* proxy);

void start(MqttHttpProxy* proxy, std::unique_ptr<MqttHttpProxyRequest> request) {
    // Started even for a request that is then refused; the first sweep finding nothing under way
    // stops itself.
    if(!proxy->sweeping) schedule_sweep(proxy);
    const MqttHttpProxyVerdict verdict = mqtt_http_proxy_check(request->data);
    if(!verdict.allowed) {
        VEXO_LOG_E(kMqttHttpProxyTag, "Bad request");
        refuse(proxy, *request);
        return;
    }
    // With others waiting, a new request joins the queue even if a place is free, or it would
    // overtake them.
    if(proxy->connections.size() < kMqttHttpProxyActiveMax && proxy->waiting.empty()) {
        forward(proxy, std::move(request), verdict.head);
        return;
    }
    // Either limit alone is enough: with 400 KiB waiting, a 200 KiB request is turned away however
    // few are queued.
    if(proxy->waiting.size() >= kMqttHttpProxyWaitingMax
       || proxy->waiting_bytes + request->data.size() > kMqttHttpProxyWaitingBytesMax) {
        VEXO_LOG_W(kMqttHttpProxyTag, "Busy, %u requests waiting", static_cast<unsigned>(proxy->waiting.size()));
        busy(proxy, *request);
        return;
    }
    proxy->waiting_bytes += request->data.size();
    proxy->waiting.emplace_back(std::move(request), verdict.head);
}

// One timer that rearms itself once a second, so a request sent to the server is dropped up to
// about a second after its deadline.
void schedule_sweep(MqttHttpProxy* proxy) {
    proxy->sweeping = true;
    proxy->sweep.expires_after(kSweepPeriod);
    proxy->sweep.async_wait([proxy](const boost::system::error_code& error) {
        if(error || (proxy->connections.empty() && proxy->waiting.empty())) {
            proxy->sweeping = false;
            return;
        }
        const uint32_t now = vexo_get_tick();
        // Ids are gathered first because closing erases from the map and may add connections for
        // waiting requests, which would upset the loop above.
        std::vector<uint64_t> late;
        for(const auto& [id, connection] : proxy->connections) {
            if(is_late(*connection->request, now)) late.push_back(id);
        }
        for(const uint64_t id : late) {
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP timeout");
            close_connection(proxy, id);
        }
        // Those that waited past their deadline were never sent: they get the busy answer.
        while(!proxy->waiting.empty() && is_late(*proxy->waiting.front().first, now)) {
            // The queue is in arrival order, so the loop can stop at the first request that is not
            // late.
            std::unique_ptr<MqttHttpProxyRequest> request = std::move(proxy->waiting.front().first);
            proxy->waiting.pop_front();
            proxy->waiting_bytes -= request->data.size();
            VEXO_LOG_E(kMqttHttpProxyTag, "HTTP timeout");
            busy(proxy, *request);
        }
        schedule_sweep(proxy);
    });
}

} // namespace

MqttHttpProxy* mqtt_http_proxy_alloc(uint16_t port, MqttHttpProxyReply reply) {
    return new MqttHttpProxy(port, std::move(reply));
}

void mqtt_http_proxy_free(MqttHttpProxy* proxy) {
    // Callbacks and submitted requests that have not run are destroyed with the context, without a
    // reply.
    delete proxy;
}

void mqtt_http_proxy_submit(MqttHttpProxy* proxy, std::unique_ptr<MqttHttpProxyRequest> request) {
    // Posting never runs start() inside this call, so the proxy's state is touched only by the
    // thread running the loop. The lambda is mutable so that it can give the request away.
    asio::post(proxy->context, [proxy, request = std::move(request)]() mutable { start(proxy, std::move(request)); });
}

void mqtt_http_proxy_run_for(MqttHttpProxy* proxy, uint32_t timeout_ms) {
    proxy->context.run_for(std::chrono::milliseconds(timeout_ms));
    // A stopped context would return at once from later runs until it is restarted.
    if(proxy->context.stopped()) proxy->context.restart();
}

size_t mqtt_http_proxy_pending(const MqttHttpProxy* proxy) {
    // A submitted request is counted only once start() has run on the proxy's thread and accepted
    // it.
    return proxy->connections.size() + proxy->waiting.size();
}
