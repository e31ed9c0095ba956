// The DHCP client: one per interface, on the interface's own frames, run by the worker's
// timeouts and by the frames the mailbox brings, always under the core lock.

#include "lwip_port.h"

#include "dhcp_frame.h"
#include "lwip_port_private.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <chrono>
#include <random>

// Created by the first dhcp_start and kept by dhcp_release_and_stop, so the counters and
// last_address carry over to the next start.
struct dhcp {
    DhcpCounters counters{};
    // Drawn anew at each restart and shared by all messages until the next one; dhcp_take_frame
    // ignores replies that carry another value.
    uint32_t xid = 0;
    uint32_t offered = 0;
    uint32_t last_address = 0; // asked for again at the next start
    dhcp_frame::Mac server_mac{};
    uint32_t tries = 0;
    // True while the interface's address came from this client; drop_address clears the interface
    // only then.
    bool supplied = false;
    // bind keeps t1 <= t2 <= expiry, which the state changes in tick rely on.
    std::chrono::steady_clock::time_point t1, t2, expiry;
};

namespace {

using lwip_port::kTag;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kRequestTries = 4;
constexpr uint32_t kRetransmitMaxMs = 8000;
constexpr uint32_t kRenewRetryMinMs = 1000;

void tick(void* context);

uint32_t new_xid() {
    static std::random_device device;
    return device();
}

dhcp_frame::Mac mac_of(const netif* interface) {
    dhcp_frame::Mac mac{};
    std::copy(interface->hwaddr, interface->hwaddr + 6, mac.begin());
    return mac;
}

// Removing the pending timeout first keeps one per interface, also when a reply moves the client
// on before its timeout ran. Waits are capped at 0x7fffffff ms, about 24.8 days; with a T1 beyond
// that, tick runs early and starts renewing then.
void schedule(netif* interface, uint64_t ms) {
    sys_untimeout(tick, interface);
    sys_timeout(static_cast<uint32_t>(std::min<uint64_t>(ms, 0x7fffffff)), tick, interface);
}

uint64_t until(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

// Gives 1000, 2000, 4000 and 8000 ms for tries 0 to 3, then stays at 8000. Limiting the shift to 4
// matters because discover raises tries without bound.
uint32_t backoff(uint32_t tries) {
    return std::min<uint32_t>(1000u << std::min<uint32_t>(tries, 4), kRetransmitMaxMs);
}

// Fills in the fields common to all messages, so callers set just the type and addresses. With no
// free buffer nothing is sent or counted, and the timeout that the caller schedules is what brings
// the next attempt.
void send(netif* interface, dhcp_frame::Message message) {
    dhcp* d = interface->dhcp;
    message.xid = d->xid;
    message.client_mac = mac_of(interface);
    message.host_name = interface->hostname != nullptr ? interface->hostname : "";
    const std::vector<uint8_t> frame = dhcp_frame::build(message);
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(frame.size()), PBUF_POOL);
    if(p == nullptr) {
        return;
    }
    pbuf_take(p, frame.data(), static_cast<uint16_t>(frame.size()));
    if(message.type == dhcp_frame::kDiscover) {
        ++d->counters.discovers;
    } else if(message.type == dhcp_frame::kRequest) {
        ++d->counters.requests;
    } else if(message.type == dhcp_frame::kRelease) {
        ++d->counters.releases;
    }
    // The message is already counted here, even if the interface is down and nothing goes out.
    if(netif_is_up(interface)) {
        interface->linkoutput(interface, p);
    }
    // The link output leaves the buffer with its caller, so it goes back to the pool here whether
    // or not it was sent.
    pbuf_free(p);
}

void discover(netif* interface) {
    dhcp* d = interface->dhcp;
    d->counters.state = DhcpStateSelecting;
    dhcp_frame::Message message;
    message.type = dhcp_frame::kDiscover;
    message.requested_ip = d->last_address;
    send(interface, message);
    schedule(interface, backoff(d->tries++));
}

// Runs once from answer with tries at 0 and then from tick, so an unanswered offer gets four
// requests with waits of 1, 2, 4 and 8 s before tick restarts after 15 s.
void request_offer(netif* interface) {
    dhcp* d = interface->dhcp;
    dhcp_frame::Message message;
    message.type = dhcp_frame::kRequest;
    message.requested_ip = d->offered;
    message.server_id = d->counters.server;
    send(interface, message);
    schedule(interface, backoff(d->tries++));
}

// Renewing: to the server that gave the lease, at its MAC; rebinding: to everyone.
void request_lease(netif* interface, bool to_server) {
    // The held address goes in ciaddr, and requested_ip and server_id are left unset, unlike in
    // request_offer. Scheduling the retry is left to tick, as the wait depends on the state.
    dhcp* d = interface->dhcp;
    dhcp_frame::Message message;
    message.type = dhcp_frame::kRequest;
    message.ciaddr = interface->ip_addr.addr;
    message.source_ip = interface->ip_addr.addr;
    if(to_server) {
        message.destination_mac = d->server_mac;
        message.destination_ip = d->counters.server;
    }
    send(interface, message);
}

void drop_address(netif* interface) {
    dhcp* d = interface->dhcp;
    if(d->supplied) {
        // Cleared before the call because netif_set_addr runs the status callback, which may ask
        // dhcp_supplied_address.
        d->supplied = false;
        netif_set_addr(interface, nullptr, nullptr, nullptr);
    }
}

// last_address is kept, so the new DISCOVER asks for the same address; a caller that must not have
// it back clears it first, as the NAK branch does.
void restart(netif* interface) {
    dhcp* d = interface->dhcp;
    drop_address(interface);
    d->xid = new_xid();
    d->tries = 0;
    d->offered = 0;
    discover(interface);
}

void bind(netif* interface, const dhcp_frame::Reply& reply) {
    dhcp* d = interface->dhcp;
    const uint32_t lease = reply.lease_s.value_or(86400);
    const uint32_t t1 = reply.t1_s.value_or(lease / 2);
    // For a lease of 3600 s without times from the server, T1 is 1800 and T2 is 3150. The 64-bit
    // product keeps leases above 613566756 s from overflowing.
    const uint32_t t2 = reply.t2_s.value_or(static_cast<uint32_t>(uint64_t{lease} * 7 / 8));
    const auto now = Clock::now();
    d->counters.lease_s = lease;
    d->counters.t1_s = t1;
    d->counters.t2_s = t2;
    d->t1 = now + seconds(t1);
    // A server may send times out of order: T1 3000, T2 2000 and lease 2500 give a t2 and an
    // expiry of 3000 s. The counters keep the values as received.
    d->t2 = now + seconds(std::max(t1, t2));
    d->expiry = now + seconds(std::max({lease, t1, t2}));
    d->server_mac = reply.source_mac;
    // An ACK without a server identifier leaves the address stored from the offer.
    if(reply.server_id) {
        d->counters.server = *reply.server_id;
    }
    d->counters.state = DhcpStateBound;
    d->last_address = reply.yiaddr;
    d->tries = 0;
    // A class C mask when the server names none.
    const ip4_addr_t address{reply.yiaddr};
    const ip4_addr_t mask{reply.mask.value_or(0x00ffffffu)};
    const ip4_addr_t router{reply.router.value_or(0)};
    // A renewal that changes nothing skips netif_set_addr, so the status callback and the kernel
    // device are not disturbed.
    const bool changed = !d->supplied || interface->ip_addr.addr != address.addr || interface->netmask.addr != mask.addr
                         || interface->gw.addr != router.addr;
    d->supplied = true;
    if(changed) {
        netif_set_addr(interface, &address, &mask, &router);
    }
    schedule(interface, until(d->t1));
}

// Each active state ends by scheduling the next run; in Off nothing is scheduled and the chain
// stops.
void tick(void* context) {
    auto* interface = static_cast<netif*>(context);
    dhcp* d = interface->dhcp;
    switch(d->counters.state) {
    case DhcpStateSelecting:
        discover(interface);
        break;
    case DhcpStateRequesting:
        if(d->tries >= kRequestTries) {
            restart(interface);
        } else {
            request_offer(interface);
        }
        break;
    case DhcpStateBound:
    case DhcpStateRenewing:
        if(Clock::now() >= d->t2) {
            d->counters.state = DhcpStateRebinding;
            // Goes one level deep at most, since the state is now Rebinding, and sends the first
            // broadcast request at once.
            tick(context);
            return;
        }
        d->counters.state = DhcpStateRenewing;
        request_lease(interface, true);
        // Halves the time left at each try, but waits at least 1 s: with T1 at 1800 s and T2 at
        // 3150 s, the first retry comes after 675 s.
        schedule(interface, std::max<uint64_t>(until(d->t2) / 2, kRenewRetryMinMs));
        break;
    case DhcpStateRebinding:
        if(Clock::now() >= d->expiry) {
            VEXO_LOG_W(kTag, "%c%c: lease expired", interface->name[0], interface->name[1]);
            restart(interface);
            return;
        }
        request_lease(interface, false);
        schedule(interface, std::max<uint64_t>(until(d->expiry) / 2, kRenewRetryMinMs));
        break;
    default:
        break;
    }
}

void answer(netif* interface, const dhcp_frame::Reply& reply) {
    dhcp* d = interface->dhcp;
    const uint8_t state = d->counters.state;
    if(reply.type == dhcp_frame::kOffer) {
        // The first usable offer moves the state to Requesting, so offers from further servers end
        // up here as ignored.
        if(state != DhcpStateSelecting || reply.yiaddr == 0 || reply.yiaddr == dhcp_frame::kBroadcastIp) {
            ++d->counters.ignored;
            return;
        }
        ++d->counters.offers;
        d->offered = reply.yiaddr;
        d->counters.server = reply.server_id.value_or(reply.source_ip);
        d->counters.state = DhcpStateRequesting;
        d->tries = 0;
        request_offer(interface);
    } else if(reply.type == dhcp_frame::kAck) {
        const bool asked = state == DhcpStateRequesting || state == DhcpStateRenewing || state == DhcpStateRebinding;
        // An ACK must confirm the address asked for: the offered one while requesting, the one on
        // the interface while renewing or rebinding.
        const bool expected = state == DhcpStateRequesting ? reply.yiaddr == d->offered
                                                           : reply.yiaddr == interface->ip_addr.addr;
        if(!asked || !expected || reply.yiaddr == 0) {
            ++d->counters.ignored;
            return;
        }
        ++d->counters.acks;
        bind(interface, reply);
    } else if(reply.type == dhcp_frame::kNak) {
        if(state != DhcpStateRequesting && state != DhcpStateRenewing && state != DhcpStateRebinding) {
            ++d->counters.ignored;
            return;
        }
        ++d->counters.naks;
        // The server refused this address, so the next DISCOVER must not ask for it again.
        d->last_address = 0;
        restart(interface);
    } else {
        ++d->counters.ignored;
    }
}

} // namespace

namespace lwip_port {

bool dhcp_take_frame(netif* interface, const uint8_t* frame, size_t size) {
    dhcp_frame::Reply reply;
    const dhcp_frame::Verdict verdict = dhcp_frame::parse({frame, size}, mac_of(interface), &reply);
    if(verdict == dhcp_frame::Verdict::NotForClient) {
        return false;
    }
    dhcp* d = interface->dhcp;
    // The frame still counts as taken, so DHCP replies do not reach the kernel while the client is
    // off.
    if(d == nullptr || d->counters.state == DhcpStateOff) {
        return true;
    }
    // The verdict is tested first, so the fields of a malformed reply are not looked at.
    if(verdict == dhcp_frame::Verdict::Malformed || reply.xid != d->xid || reply.chaddr != mac_of(interface)) {
        ++d->counters.ignored;
        return true;
    }
    answer(interface, reply);
    return true;
}

} // namespace lwip_port

extern "C" {

err_t dhcp_start(struct netif* interface) {
    sys_check_core_locking();
    // mac_of copies exactly six bytes.
    if(interface->hwaddr_len != 6) {
        return ERR_ARG;
    }
    if(interface->dhcp == nullptr) {
        interface->dhcp = new dhcp();
    }
    // On a running client this drops the address without sending a RELEASE.
    restart(interface);
    return ERR_OK;
}

void dhcp_release_and_stop(struct netif* interface) {
    sys_check_core_locking();
    dhcp* d = interface->dhcp;
    if(d == nullptr) {
        return;
    }
    sys_untimeout(tick, interface);
    const uint8_t state = d->counters.state;
    // The RELEASE must be built before drop_address, which zeroes the address it carries, and it
    // leaves only while the interface is up, so stop the client before netif_set_down.
    if(state == DhcpStateBound || state == DhcpStateRenewing || state == DhcpStateRebinding) {
        dhcp_frame::Message message;
        message.type = dhcp_frame::kRelease;
        message.ciaddr = interface->ip_addr.addr;
        message.source_ip = interface->ip_addr.addr;
        message.destination_mac = d->server_mac;
        message.destination_ip = d->counters.server;
        message.server_id = d->counters.server;
        send(interface, message);
    }
    drop_address(interface);
    d->counters.state = DhcpStateOff;
}

bool dhcp_supplied_address(const struct netif* interface) {
    sys_check_core_locking();
    return interface->dhcp != nullptr && interface->dhcp->supplied;
}

DhcpCounters dhcp_get_counters(const struct netif* interface) {
    sys_check_core_locking();
    return interface->dhcp != nullptr ? interface->dhcp->counters : DhcpCounters{};
}

} // extern "C"
