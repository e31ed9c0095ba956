// The server's socket on the interface's kernel device, read on the stack's worker.

#include "dhcp_server.h"

#include "dhcp_server_message.h"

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
#include <string>

namespace {

constexpr const char* kTag = "DhcpServer";
// Datagrams taken per wake: a flood waits its turn behind the worker's other work.
constexpr int kReadsPerWake = 16;

// Lives on the heap because the watch keeps its address as the callback's context; it must stay in
// place until the watch is freed.
struct Server {
    DhcpServerConfig config{};
    std::array<DhcpServerEntry, DHCP_SERVER_LEASES_MAX> slots{};
    int fd = -1;
    LwipPortWatch* watch = nullptr;
};

// Null while no server runs. The public functions touch it only under the core lock.
Server* g_server = nullptr;

// Only the configured slots are handed out, for example 3 of the 8. The rest have no address and
// must stay out of lookups. The range check in dhserv_init keeps the count within the array.
std::span<DhcpServerEntry> slots_of(Server& server) {
    return std::span(server.slots).first(server.config.max_lease_count);
}

void on_readable(int fd, void* context) {
    auto& server = *static_cast<Server*>(context);
    std::array<uint8_t, dhcp_server::kMessageSize> request{};
    std::array<uint8_t, dhcp_server::kMessageSize> reply{};
    for(int i = 0; i < kReadsPerWake; ++i) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        // A longer datagram is cut here: only its first 516 bytes count.
        const ssize_t got = recvfrom(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        // The socket is non-blocking, so an emptied queue also ends here, with EAGAIN.
        if(got < 0) {
            return;
        }
        // Built afresh for each datagram, so a changed interface address or mask shows in the next
        // reply. A null domain becomes "" because a string_view cannot be made from a null
        // pointer.
        const netif* interface = server.config.netif;
        const dhcp_server::Link link{interface->ip_addr.addr, interface->netmask.addr, server.config.router.addr,
                                     server.config.dns.addr,
                                     server.config.domain != nullptr ? server.config.domain : ""};
        // A refused datagram, even an empty one, only skips to the next, so junk does not hold up
        // the requests queued behind it.
        if(!dhcp_server::answer(link, slots_of(server), std::span(request).first(static_cast<size_t>(got)), reply)) {
            continue;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = from.sin_port;
        // The client may have no address yet, so the reply is broadcast, which SO_BROADCAST
        // permits. The port above is copied as received, already in network order.
        to.sin_addr.s_addr = INADDR_BROADCAST;
        if(sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            VEXO_LOG_D(kTag, "reply not sent: %s", std::strerror(errno));
        }
    }
}

int open_socket(const DhcpServerConfig& config) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        return -1;
    }
    const int on = 1;
    // The interface name is two characters without a terminator, so the length is given
    // explicitly. The string supplies the terminator that SO_BINDTODEVICE receives through size()
    // + 1.
    const std::string device(config.netif->name, 2);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(config.port);
    bound.sin_addr.s_addr = INADDR_ANY;
    if(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
       || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
       || setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size() + 1)) != 0
       || bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        // close may overwrite errno, and dhserv_init logs the error of the call that failed.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

extern "C" bool dhserv_init(const DhcpServerConfig* config) {
    sys_check_core_locking();
    vexo_check(config != nullptr && config->netif != nullptr);
    vexo_check(config->max_lease_count >= 1 && config->max_lease_count <= DHCP_SERVER_LEASES_MAX);
    dhserv_deinit();
    auto* server = new Server();
    // The struct is copied, but its netif and domain pointers are not followed, so what they point
    // to must outlive the server.
    server->config = *config;
    const uint32_t first = ntohl(config->netif->ip_addr.addr) + 1;
    for(uint8_t i = 0; i < config->max_lease_count; ++i) {
        server->slots[i].addr.addr = htonl(first + i);
        server->slots[i].lease_time_s = DHCP_SERVER_LEASE_TIME_S;
    }
    server->fd = open_socket(*config);
    if(server->fd < 0) {
        VEXO_LOG_E(kTag, "port %u on %.2s: %s", config->port, config->netif->name, std::strerror(errno));
        delete server;
        return false;
    }
    server->watch = lwip_port_watch_alloc(server->fd, on_readable, server);
    g_server = server;
    return true;
}

extern "C" void dhserv_deinit(void) {
    sys_check_core_locking();
    if(g_server == nullptr) {
        return;
    }
    // The watch owns the descriptor and closes it on the worker.
    lwip_port_watch_free(g_server->watch);
    // Freed only after the watch, whose callback works on this object.
    delete g_server;
    g_server = nullptr;
}

extern "C" bool dhserv_has_lease(const ip4_addr_t* addr) {
    sys_check_core_locking();
    if(g_server == nullptr || addr == nullptr) {
        return false;
    }
    for(const DhcpServerEntry& slot : slots_of(*g_server)) {
        // Each slot has its address from the start, so a matching address alone proves no lease; a
        // MAC must be recorded too.
        if(slot.addr.addr == addr->addr && std::any_of(std::begin(slot.mac), std::end(slot.mac), [](uint8_t b) { return b != 0; })) {
            return true;
        }
    }
    return false;
}
