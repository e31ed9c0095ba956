#pragma once

// DHCP client messages as whole Ethernet frames: built from what the client wants to say, and
// replies parsed with every length checked before it is trusted. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dhcp_frame {

using Mac = std::array<uint8_t, 6>;

constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kDecline = 4;
constexpr uint8_t kAck = 5;
constexpr uint8_t kNak = 6;
constexpr uint8_t kRelease = 7;

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
constexpr Mac kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint32_t kBroadcastIp = 0xffffffffu;

// Addresses in network order, as the interface keeps them.
struct Message {
    uint8_t type = kDiscover;
    uint32_t xid = 0;
    Mac client_mac{};
    Mac destination_mac = kBroadcastMac;
    uint32_t source_ip = 0;
    uint32_t destination_ip = kBroadcastIp;
    uint32_t ciaddr = 0;
    uint32_t requested_ip = 0; // option 50 when non-zero
    uint32_t server_id = 0;    // option 54 when non-zero
    std::string_view host_name; // option 12 when not empty (at most 255 bytes are sent)
};

std::vector<uint8_t> build(const Message& message);

struct Reply {
    Mac source_mac{};
    uint32_t source_ip = 0;
    uint32_t xid = 0;
    uint32_t yiaddr = 0;
    Mac chaddr{};
    uint8_t type = 0;
    std::optional<uint32_t> server_id;
    std::optional<uint32_t> mask;
    std::optional<uint32_t> router;
    std::optional<uint32_t> lease_s;
    std::optional<uint32_t> t1_s;
    std::optional<uint32_t> t2_s;
};

enum class Verdict {
    NotForClient, // not a UDP datagram to port 68 for this MAC: someone else's frame
    Malformed,    // to port 68, but truncated, inconsistent or not a DHCP reply
    Reply,
};

// Parses a frame addressed to `own_mac` or to everyone.
Verdict parse(std::span<const uint8_t> frame, const Mac& own_mac, Reply* reply);

} // namespace dhcp_frame
