// The connection manager: listening, accepting within the connection limit, the deadline sweep,
// wake-ups from other threads, and the poll that the server thread runs.

#include "web_server_core.h"

#include <mongoose_glue.h>

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace web_server;

namespace {

void sweep(WebServerMgr* mgr);

constexpr int kBacklog = 128;
// After the process ran out of descriptors, accepting is tried again this much later rather than
// in a loop on a listening socket that stays readable.
constexpr uint32_t kAcceptRetryMs = 100;

void accept_pending(WebServerMgr* mgr);

void wait_for_peers(WebServerMgr* mgr) {
    mgr->acceptor.async_wait(tcp::acceptor::wait_read, [mgr](const boost::system::error_code& ec) {
        if(ec == asio::error::operation_aborted) return;
        accept_pending(mgr);
    });
}

constexpr uint32_t kLoopback = 0x7F000001u;

// The oldest connection among those `eligible` lets go: one with nothing of value in flight (idle,
// reading a head, or lingering), or with `any_state` whatever it is doing.
template <typename Eligible>
std::shared_ptr<HttpConnection> oldest(WebServerMgr* mgr, Eligible eligible, bool any_state = false) {
    std::shared_ptr<HttpConnection> found;
    for(auto& [id, conn] : mgr->connections) {
        if(conn->refused || !eligible(*conn) || !(any_state || conn->evictable())) continue;
        if(found == nullptr || conn->state_since < found->state_since) found = conn;
    }
    return found;
}

// Whether a new connection from `peer` may be served: room is made by closing an older one where
// the rules allow, else the caller refuses it. Each peer other than 127.0.0.1 has a share of the
// pool, and all of them together leave the loopback's reserve free, so the device's own bridges
// always find a connection.
bool make_room(WebServerMgr* mgr, uint32_t peer) {
    const WebServerLimits& limits = mgr->limits;
    size_t active = 0;
    size_t from_peer = 0;
    size_t remote = 0;
    for(const auto& [id, conn] : mgr->connections) {
        if(conn->refused) continue;
        active++;
        if(conn->peer != kLoopback) remote++;
        if(conn->peer == peer) from_peer++;
    }
    std::shared_ptr<HttpConnection> victim;
    if(peer == kLoopback) {
        if(active < limits.max_connections) return true;
        victim = oldest(mgr, [](const HttpConnection&) { return true; });
        // A bridge's request outranks whatever a peer on the network holds.
        if(victim == nullptr) {
            victim = oldest(mgr, [](const HttpConnection& conn) { return conn.peer != kLoopback; }, true);
        }
    } else {
        const size_t remote_limit =
            limits.max_connections - std::min(limits.reserved_for_loopback, limits.max_connections);
        if(from_peer < limits.max_per_peer && remote < remote_limit && active < limits.max_connections) return true;
        if(from_peer >= limits.max_per_peer) {
            victim = oldest(mgr, [peer](const HttpConnection& conn) { return conn.peer == peer; });
        } else if(remote >= remote_limit) {
            victim = oldest(mgr, [](const HttpConnection& conn) { return conn.peer != kLoopback; });
        } else {
            victim = oldest(mgr, [](const HttpConnection&) { return true; });
        }
    }
    if(victim == nullptr) return false;
    MG_DEBUG(("Connection %lu gives way to a new one", static_cast<unsigned long>(victim->id)));
    victim->close();
    return true;
}

void admit(WebServerMgr* mgr, int fd, uint32_t peer) {
    bool refused = false;
    if(!make_room(mgr, peer)) {
        if(mgr->refusing() < mgr->limits.max_refusing) {
            refused = true;
        } else {
            ::close(fd);
            return;
        }
    }
    boost::system::error_code ec;
    tcp::socket socket(mgr->io);
    socket.assign(tcp::v4(), fd, ec);
    if(ec) {
        ::close(fd);
        return;
    }
    // Answers are small writes that a client waits for: out at once, not after the previous
    // one's acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    uint32_t id = mgr->next_id++;
    if(mgr->next_id == 0) mgr->next_id = 1;
    auto conn = std::make_shared<HttpConnection>(mgr, id, std::move(socket), peer);
    mgr->connections.emplace(id, conn);
    if(!mgr->sweeping) sweep(mgr);
    conn->start(refused);
}

void accept_pending(WebServerMgr* mgr) {
    for(;;) {
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        // Descriptors close on exec: a firmware reset runs a new image in this process, which
        // must find the port free.
        const int fd = accept4(mgr->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if(fd < 0) {
            if(errno == EINTR || errno == ECONNABORTED) continue;
            if(errno == EAGAIN || errno == EWOULDBLOCK) break;
            MG_ERROR(("Accept failed: %s", std::strerror(errno)));
            auto retry = std::make_shared<asio::steady_timer>(mgr->io, std::chrono::milliseconds(kAcceptRetryMs));
            retry->async_wait([mgr, retry](const boost::system::error_code& ec) {
                if(!ec) wait_for_peers(mgr);
            });
            return;
        }
        if(address.sin_family != AF_INET) {
            ::close(fd);
            continue;
        }
        admit(mgr, fd, ntohl(address.sin_addr.s_addr));
    }
    wait_for_peers(mgr);
}

void sweep(WebServerMgr* mgr) {
    mgr->sweeping = true;
    mgr->sweep_timer.expires_after(std::chrono::milliseconds(mgr->limits.sweep_ms));
    mgr->sweep_timer.async_wait([mgr](const boost::system::error_code& ec) {
        if(ec) {
            mgr->sweeping = false;
            return;
        }
        if(mgr->connections.empty()) {
            mgr->sweeping = false;
            return;
        }
        const Clock::time_point now = Clock::now();
        std::vector<std::shared_ptr<HttpConnection>> all;
        all.reserve(mgr->connections.size());
        for(auto& [id, conn] : mgr->connections) all.push_back(conn);
        for(auto& conn : all) conn->check_deadline(now);
        sweep(mgr);
    });
}

} // namespace

WebServerMgr::WebServerMgr(const WebServerLimits& limits_in) : limits(limits_in) {}

void WebServerMgr::forget(uint32_t conn_id) {
    connections.erase(conn_id);
}

size_t WebServerMgr::refusing() const {
    return static_cast<size_t>(std::count_if(connections.begin(), connections.end(),
                                             [](const auto& entry) { return entry.second->refused; }));
}

WebServerMgr* web_server_mgr_alloc(const WebServerLimits& limits) {
    auto* mgr = new WebServerMgr(limits);
    mgr->routes = http_handlers_list_alloc();
    mgr->claims = http_path_claims_alloc();
    return mgr;
}

void web_server_mgr_free(WebServerMgr* mgr) {
    vexo_check(mgr != nullptr);
    boost::system::error_code ignored;
    mgr->acceptor.close(ignored);
    mgr->sweep_timer.cancel();
    std::vector<std::shared_ptr<HttpConnection>> all;
    for(auto& [id, conn] : mgr->connections) all.push_back(conn);
    for(auto& conn : all) conn->close();
    all.clear();
    // The cancelled operations end in their handlers, which hold the connections until then.
    mgr->io.restart();
    while(mgr->io.poll() > 0) {
    }
    // The modules' contexts go with the routes and let go of their claims.
    http_handlers_list_free(mgr->routes);
    http_path_claims_free(mgr->claims);
    delete mgr;
}

bool web_server_mgr_listen(WebServerMgr* mgr, uint32_t ipv4, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    vexo_check(fd >= 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, kBacklog) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        MG_ERROR(("Cannot listen on %s:%u: %s", text, port, std::strerror(errno)));
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    mgr->port = ntohs(address.sin_port);
    boost::system::error_code ec;
    mgr->acceptor.assign(tcp::v4(), fd, ec);
    vexo_check(!ec);
    wait_for_peers(mgr);
    return true;
}

uint16_t web_server_mgr_get_port(WebServerMgr* mgr) {
    return mgr->port;
}

HttpHandlersList* web_server_mgr_get_routes(WebServerMgr* mgr) {
    return mgr->routes;
}

HttpPathClaims* web_server_mgr_get_claims(WebServerMgr* mgr) {
    return mgr->claims;
}

void web_server_mgr_poll(WebServerMgr* mgr, uint32_t ms) {
    mgr->io.run_for(std::chrono::milliseconds(ms));
    if(mgr->io.stopped()) mgr->io.restart();
}

size_t web_server_mgr_connection_count(WebServerMgr* mgr) {
    return mgr->connections.size();
}

extern "C" bool web_srv_wakeup(WebServerMgr* mgr, uint32_t id, const void* data, size_t len) {
    if(mgr == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> payload(bytes, bytes + (data == nullptr ? 0 : len));
    asio::post(mgr->io, [mgr, id, payload = std::move(payload)] {
        auto found = mgr->connections.find(id);
        if(found == mgr->connections.end()) return;
        auto conn = found->second;
        conn->wakeup(payload);
    });
    return true;
}

// A timer's state outlives a free from its own callback: the pending wait still refers to it.
struct WebServerTimer {
    struct State {
        asio::steady_timer timer;
        WebServerTimerCallback callback;
        void* context;
        uint32_t period_ms = 0;
        bool repeat = false;
        // Starts and stops so far: a wait that ends after a newer start or stop does nothing.
        uint64_t generation = 0;
        bool freed = false;
    };
    std::shared_ptr<State> state;
};

namespace {

void timer_wait(const std::shared_ptr<WebServerTimer::State>& state, uint64_t generation) {
    state->timer.async_wait([state, generation](const boost::system::error_code& ec) {
        if(ec || state->freed || state->generation != generation) return;
        state->callback(state->context);
        // The callback may have stopped, restarted or freed the timer.
        if(state->freed || !state->repeat || state->generation != generation) return;
        // The next expiry counts from this one's, not from when the callback ended.
        state->timer.expires_at(state->timer.expiry() + std::chrono::milliseconds(state->period_ms));
        timer_wait(state, generation);
    });
}

} // namespace

extern "C" WebServerTimer* web_srv_timer_alloc(WebServerMgr* mgr, WebServerTimerCallback callback, void* context) {
    vexo_check(mgr != nullptr && callback != nullptr);
    auto* timer = new WebServerTimer{std::make_shared<WebServerTimer::State>(
        WebServerTimer::State{asio::steady_timer(mgr->io), callback, context})};
    return timer;
}

extern "C" void web_srv_timer_start(WebServerTimer* timer, uint32_t period_ms, bool repeat) {
    vexo_check(timer != nullptr);
    auto& state = timer->state;
    state->generation++;
    state->period_ms = period_ms;
    state->repeat = repeat;
    state->timer.cancel();
    state->timer.expires_after(std::chrono::milliseconds(period_ms));
    timer_wait(state, state->generation);
}

extern "C" void web_srv_timer_stop(WebServerTimer* timer) {
    vexo_check(timer != nullptr);
    timer->state->generation++;
    timer->state->timer.cancel();
}

extern "C" void web_srv_timer_free(WebServerTimer* timer) {
    vexo_check(timer != nullptr);
    timer->state->freed = true;
    timer->state->timer.cancel();
    delete timer;
}
