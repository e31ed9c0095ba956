#pragma once

// The DHCP server's decisions on one received message, without sockets: which slot a client
// gets and the reply's bytes. Pure; the caller serialises access to the slots.

#include "dhcp_server.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dhcp_server {

// At most this much of a datagram is read; every reply has exactly this size.
constexpr size_t kMessageSize = 516;

// Addresses in network order.
struct Link {
    uint32_t own = 0;
    uint32_t mask = 0;
    uint32_t router = 0;
    uint32_t dns = 0;
    std::string_view domain;
};

// Whether slot address `addr` may be offered on `link`: inside its subnet, not its broadcast.
bool usable(const Link& link, uint32_t addr);

// Reads `request` (its first kMessageSize bytes at most) and, when it earns a reply, updates the
// slots and writes the reply into `reply`. False: nothing is sent.
bool answer(const Link& link, std::span<DhcpServerEntry> slots, std::span<const uint8_t> request,
            std::array<uint8_t, kMessageSize>& reply);

} // namespace dhcp_server
