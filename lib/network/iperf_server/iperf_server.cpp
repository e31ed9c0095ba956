/*
 * Accepts TCP connections and throws away whatever they send until the peer finishes.
 * lwiperf_start_tcp_server hands a listening socket to a watch, whose callback on_accept gives
 * each connection it keeps a watch of its own that calls on_data. The server lists its connections
 * and each one points back to it, so close_connection serves both a finished client and
 * lwiperf_abort. The list and the shared buffer have no lock of their own: callbacks and callers
 * touch them under the core lock.
 */
#include "iperf_server.h"

#include <core/check.h>
#include <core/log.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr const char* kTag = "Iperf";
// Reads per wake and connection: other work on the worker gets its turn between them.
constexpr int kReadsPerWake = 8;

struct Connection {
    LwiperfServer* server;
    LwipPortWatch* watch;
};

} // namespace

struct LwiperfServer {
    LwipPortWatch* listener = nullptr;
    uint16_t port = 0;
    std::vector<Connection*> connections;
};

namespace {

// One buffer for every connection: its contents are thrown away.
std::array<uint8_t, 128 * 1024> g_sink;

// Frees `connection`, so the caller must not touch it afterwards. It leaves the server's list
// first, which therefore keeps no dangling pointer.
void close_connection(Connection* connection) {
    auto& all = connection->server->connections;
    all.erase(std::remove(all.begin(), all.end(), connection), all.end());
    lwip_port_watch_free(connection->watch);
    delete connection;
}

// One wake takes at most 8 reads of 128 KiB, or 1 MiB, from a connection; the rest stays in the
// socket.
void on_data(int fd, void* context) {
    auto* connection = static_cast<Connection*>(context);
    for(int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t got = recv(fd, g_sink.data(), g_sink.size(), 0);
        if(got > 0) {
            continue;
        }
        if(got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        close_connection(connection); // the client is done, or the connection failed
        return;
    }
}

void on_accept(int fd, void* context) {
    auto* server = static_cast<LwiperfServer*>(context);
    for(;;) {
        const int connection_fd = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if(connection_fd < 0) {
            return;
        }
        // With 8 connections listed, a ninth is accepted only to be closed, so its client learns
        // at once instead of waiting in the backlog.
        if(server->connections.size() >= LWIPERF_CONNECTIONS_MAX) {
            close(connection_fd);
            continue;
        }
        auto* connection = new Connection{server, nullptr};
        server->connections.push_back(connection);
        connection->watch = lwip_port_watch_alloc(connection_fd, on_data, connection);
    }
}

} // namespace

extern "C" LwiperfServer* lwiperf_start_tcp_server(uint16_t port) {
    sys_check_core_locking();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    bound.sin_addr.s_addr = INADDR_ANY;
    socklen_t size = sizeof bound;
    if(fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
       || bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || listen(fd, 4) != 0
       || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        VEXO_LOG_E(kTag, "port %u: %s", port, std::strerror(errno));
        if(fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    auto* server = new LwiperfServer();
    // getsockname has overwritten `bound` by now, so a request for port 0 stores the port the
    // system picked.
    server->port = ntohs(bound.sin_port);
    server->listener = lwip_port_watch_alloc(fd, on_accept, server);
    return server;
}

extern "C" LwiperfServer* lwiperf_start_tcp_server_default(void) {
    return lwiperf_start_tcp_server(LWIPERF_TCP_PORT_DEFAULT);
}

extern "C" uint16_t lwiperf_get_port(const LwiperfServer* server) {
    return server != nullptr ? server->port : 0;
}

extern "C" void lwiperf_abort(LwiperfServer* server) {
    sys_check_core_locking();
    if(server == nullptr) {
        return;
    }
    // close_connection erases the entry it gets, so this loop shrinks the list and holds no
    // iterator across the erase.
    while(!server->connections.empty()) {
        close_connection(server->connections.back());
    }
    lwip_port_watch_free(server->listener);
    delete server;
}
