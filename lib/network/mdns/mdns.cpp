// The responder's socket on the interface's kernel device, read on the stack's worker.

#include "mdns.h"

#include "mdns_message.h"

#include <core/check.h>
#include <core/log.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

constexpr const char* kTag = "Mdns";
constexpr uint16_t kPort = 5353;
constexpr const char* kGroup = "224.0.0.251";
constexpr uint32_t kSecondAnnouncementMs = 1000;
constexpr int kReadsPerWake = 16;
// The largest query read; a longer one is cut and fails its checks where it is cut.
constexpr size_t kQueryMax = 1500;

// The watch and the repeat timeout both carry a pointer to this object as their context, so both
// have to be cancelled before it is deleted.
struct Responder {
    netif* interface = nullptr;
    mdns_message::Host host;
    int fd = -1;
    LwipPortWatch* watch = nullptr;
};

// Null while nothing is served. It is read and changed under the core lock.
Responder* g_responder = nullptr;

// Null and empty text both count as length 0 and fail. A dot is refused because it separates
// labels in a DNS name, so the text would no longer be a single label.
bool valid_label(const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    return length > 0 && length <= MDNS_LABEL_MAX && std::strchr(text, '.') == nullptr;
}

// Copies the host and fills in the address the interface has right now, so an address change shows
// in the next message without registering again.
mdns_message::Host current_host(const Responder& r) {
    mdns_message::Host host = r.host;
    host.address = r.interface->ip_addr.addr;
    return host;
}

void send_to(const Responder& r, const std::vector<uint8_t>& message, const sockaddr_in& to) {
    if(sendto(r.fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        VEXO_LOG_D(kTag, "not sent: %s", std::strerror(errno));
    }
}

sockaddr_in group() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &to.sin_addr);
    return to;
}

// At most 16 datagrams are taken per wake, so a flood of queries cannot hold the worker. One that
// does not parse uses up a turn and gets no answer; an empty one goes to the parser too and does
// not end the loop.
void on_readable(int fd, void* context) {
    auto& r = *static_cast<Responder*>(context);
    std::vector<uint8_t> query(kQueryMax);
    for(int i = 0; i < kReadsPerWake; ++i) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t got = recvfrom(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if(got < 0) {
            return;
        }
        const auto parsed = mdns_message::parse_query(std::span(query).first(static_cast<size_t>(got)));
        if(!parsed) {
            continue;
        }
        // A query from port 5353 is answered to the group, one from port 40000 to that sender's
        // own address and port.
        const bool legacy = ntohs(from.sin_port) != kPort;
        const auto reply = mdns_message::respond(current_host(r), *parsed, legacy);
        if(reply) {
            send_to(r, *reply, legacy ? from : group());
        }
    }
}

// Does not arm itself again, so one call of mdns_resp_announce leads to two messages at most. The
// message is built anew and includes services added in between.
void announce_again(void* context) {
    auto* r = static_cast<Responder*>(context);
    send_to(*r, mdns_message::announcement(current_host(*r)), group());
}

// Returns a descriptor, or -1 with errno set for the caller's log.
int open_socket(const netif& interface) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        return -1;
    }
    // The interface's name has no terminator, so exactly two characters are taken.
    const std::string device(interface.name, 2);
    const int index = static_cast<int>(if_nametoindex(device.c_str()));
    const int on = 1;
    const int ttl = 255;
    const unsigned char multicast_ttl = 255, loop = 0;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(kPort);
    ip_mreqn membership{};
    inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    membership.imr_ifindex = index;
    ip_mreqn out{};
    out.imr_ifindex = index;
    // The chain stops at the first failure, which leaves errno describing that step. SO_REUSEADDR
    // and the device have to be set before bind, as they decide whether port 5353 can be shared
    // and where it is claimed. Multicast and unicast replies take their TTL from separate options,
    // so both are set to 255.
    if(index == 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
       || setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size() + 1)) != 0
       || bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0
       || setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0
       || setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0
       || setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &multicast_ttl, sizeof multicast_ttl) != 0
       || setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0
       || setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        // close may change errno, so the cause is saved first and put back. An index of 0 means
        // that no kernel device has this name.
        const int error = index == 0 ? ENODEV : errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Gives null both when nothing is served and when another interface is, so callers need one test
// for the two cases.
Responder* served(const netif* interface) {
    return g_responder != nullptr && g_responder->interface == interface ? g_responder : nullptr;
}

} // namespace

// Adding the same interface twice also gives ERR_USE; it has to be removed first. The responder is
// created only after the name and the socket have passed, so a failure leaves no state behind.
extern "C" err_t mdns_resp_add_netif(struct netif* interface, const char* hostname) {
    sys_check_core_locking();
    vexo_check(interface != nullptr);
    if(g_responder != nullptr) {
        return ERR_USE;
    }
    if(!valid_label(hostname)) {
        return ERR_VAL;
    }
    const int fd = open_socket(*interface);
    if(fd < 0) {
        VEXO_LOG_E(kTag, "port %u on %.2s: %s", kPort, interface->name, std::strerror(errno));
        return ERR_IF;
    }
    auto* r = new Responder();
    r->interface = interface;
    r->host.name = hostname;
    r->fd = fd;
    r->watch = lwip_port_watch_alloc(fd, on_readable, r);
    g_responder = r;
    return ERR_OK;
}

extern "C" void mdns_resp_remove_netif(struct netif* interface) {
    sys_check_core_locking();
    Responder* r = served(interface);
    if(r == nullptr) {
        return;
    }
    // The timeout and the watch go before the delete, or a later callback would use freed memory.
    sys_untimeout(announce_again, r);
    lwip_port_watch_free(r->watch);
    delete r;
    g_responder = nullptr;
}

// The slot is an index into the service list. Services are not removed singly, so it stays valid
// until the interface is removed. The first service gets 0, the second 1, and a third ERR_MEM.
extern "C" int8_t mdns_resp_add_service(struct netif* interface, const char* name, const char* service,
                                        mdns_sd_proto proto, uint16_t port) {
    sys_check_core_locking();
    Responder* r = served(interface);
    if(r == nullptr || !valid_label(name) || !valid_label(service) || service[0] != '_') {
        return ERR_VAL;
    }
    if(r->host.services.size() >= MDNS_MAX_SERVICES) {
        return ERR_MEM;
    }
    r->host.services.push_back({name, service, proto == DNSSD_PROTO_TCP ? "_tcp" : "_udp", port, {}});
    return static_cast<int8_t>(r->host.services.size() - 1);
}

extern "C" err_t mdns_resp_add_service_txtitem(struct netif* interface, int8_t slot, const char* txt, uint8_t txt_len) {
    sys_check_core_locking();
    Responder* r = served(interface);
    if(r == nullptr || slot < 0 || static_cast<size_t>(slot) >= r->host.services.size() || txt == nullptr
       || txt_len == 0 || txt_len > MDNS_LABEL_MAX) {
        return ERR_VAL;
    }
    std::vector<uint8_t>& data = r->host.services[static_cast<size_t>(slot)].txt;
    // The extra 1 is the item's length byte: "path=/" takes 7 of the 128 bytes, a 6 and then its
    // six characters.
    if(data.size() + 1 + txt_len > MDNS_TXT_MAX) {
        return ERR_MEM;
    }
    data.push_back(txt_len);
    data.insert(data.end(), txt, txt + txt_len);
    return ERR_OK;
}

extern "C" void mdns_resp_announce(struct netif* interface) {
    sys_check_core_locking();
    Responder* r = served(interface);
    if(r == nullptr) {
        return;
    }
    // Drops a repeat still pending from an earlier call, so two calls within a second leave one
    // repeat, timed from the later call.
    sys_untimeout(announce_again, r);
    send_to(*r, mdns_message::announcement(current_host(*r)), group());
    sys_timeout(kSecondAnnouncementMs, announce_again, r);
}
