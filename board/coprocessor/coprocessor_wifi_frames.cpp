/*
 * Answers a station's DHCP from fixed addresses, with no record of leases. request_type checks the
 * frame and finds its message type; answer_dhcp then builds a complete Ethernet frame around the
 * reply, reading the request at offsets that check has already proved to be in range.
 */
#include "coprocessor_wifi_frames.h"

#include <algorithm>
#include <cstring>

namespace coprocessor_wifi {
namespace {

constexpr size_t kEthernet = 14;
constexpr size_t kIp = 20;
constexpr size_t kUdp = 8;
constexpr size_t kBootp = 236;
// Must follow the 236-byte BOOTP part before options are read, and is written at the same place in
// the reply.
constexpr std::array<uint8_t, 4> kCookie = {99, 130, 83, 99};

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void put_be16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Adds the header's ten 16-bit words, folds the carries back in and inverts: a sum of 0x2B3C4
// folds to 0xB3C6 and gives 0x4C39.
uint16_t ip_checksum(const uint8_t* header) {
    uint32_t sum = 0;
    for(size_t i = 0; i < kIp; i += 2) {
        sum += be16(header + i);
    }
    while(sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// The message type of a BOOTREQUEST to port 67, or 0.
uint8_t request_type(std::span<const uint8_t> f) {
    // Needs 14 + 20 + 8 + 236 + 4 = 282 bytes, tested before the frame is indexed.
    if(f.size() < kEthernet + kIp + kUdp + kBootp + 4 || be16(&f[12]) != 0x0800) {
        return 0;
    }
    const uint8_t* ip = f.data() + kEthernet;
    const size_t ihl = size_t{ip[0] & 0x0fu} * 4;
    // The IP header may carry options, so the size is tested again with its real length: 24 bytes
    // of header need a frame of 286.
    if(ip[9] != 17 || ihl < kIp || kEthernet + ihl + kUdp + kBootp + 4 > f.size()) {
        return 0;
    }
    const uint8_t* udp = ip + ihl;
    const uint8_t* b = udp + kUdp;
    if(be16(udp + 2) != 67 || b[0] != 1 || !std::equal(kCookie.begin(), kCookie.end(), b + kBootp)) {
        return 0;
    }
    const size_t end = f.size() - static_cast<size_t>(b - f.data());
    // Padding is a single byte without a length. An end mark, or a length that runs past the
    // frame, stops the walk with type 0.
    for(size_t at = kBootp + 4; at + 1 < end;) {
        if(b[at] == 0) {
            ++at;
            continue;
        }
        if(b[at] == 255 || at + 2 + b[at + 1] > end) {
            break;
        }
        if(b[at] == 53 && b[at + 1] == 1) {
            return b[at + 2];
        }
        at += 2 + b[at + 1];
    }
    return 0;
}

} // namespace

std::optional<std::vector<uint8_t>> answer_dhcp(std::span<const uint8_t> f, const Mac& server_mac) {
    const uint8_t type = request_type(f);
    // Discover (1) gets an offer (2) and request (3) an acknowledgement (5); other types get no
    // answer.
    if(type != 1 && type != 3) {
        return std::nullopt;
    }
    const uint8_t* request = f.data() + kEthernet + size_t{f[kEthernet] & 0x0fu} * 4 + kUdp;
    const std::array<uint8_t, 4> mask = {255, 255, 255, 0};
    std::vector<uint8_t> options = {53, 1, static_cast<uint8_t>(type == 1 ? 2 : 5)};
    auto add = [&](uint8_t code, std::span<const uint8_t> value) {
        options.push_back(code);
        options.push_back(static_cast<uint8_t>(value.size()));
        options.insert(options.end(), value.begin(), value.end());
    };
    const std::array<uint8_t, 4> lease = {static_cast<uint8_t>(kLeaseSeconds >> 24), static_cast<uint8_t>(kLeaseSeconds >> 16),
                                          static_cast<uint8_t>(kLeaseSeconds >> 8), static_cast<uint8_t>(kLeaseSeconds)};
    add(54, kRouterAddress);
    add(51, lease);
    add(1, mask);
    add(3, kRouterAddress);
    options.push_back(255);

    // The options take 3 + 4 * 6 + 1 = 28 bytes, so this is 268 and the whole frame 310.
    const size_t bootp = kBootp + 4 + options.size();
    std::vector<uint8_t> out(kEthernet + kIp + kUdp + bootp, 0);
    uint8_t* eth = out.data();
    std::copy(request + 28, request + 34, eth);          // to the client's hardware address
    std::copy(server_mac.begin(), server_mac.end(), eth + 6);
    put_be16(eth + 12, 0x0800);
    uint8_t* ip = eth + kEthernet;
    ip[0] = 0x45;
    put_be16(ip + 2, static_cast<uint16_t>(kIp + kUdp + bootp));
    ip[8] = 64;
    ip[9] = 17;
    std::copy(kRouterAddress.begin(), kRouterAddress.end(), ip + 12);
    std::copy(kStationAddress.begin(), kStationAddress.end(), ip + 16);
    // Computed last, over the finished header with its checksum field still zero. The UDP checksum
    // stays zero, which in IPv4 means none was made.
    put_be16(ip + 10, ip_checksum(ip));
    uint8_t* udp = ip + kIp;
    put_be16(udp, 67);
    put_be16(udp + 2, 68);
    put_be16(udp + 4, static_cast<uint16_t>(kUdp + bootp));
    uint8_t* b = udp + kUdp;
    b[0] = 2;
    b[1] = 1;
    b[2] = 6;
    std::memcpy(b + 4, request + 4, 4); // xid
    std::copy(kStationAddress.begin(), kStationAddress.end(), b + 16);
    std::memcpy(b + 28, request + 28, 16); // chaddr
    std::copy(kCookie.begin(), kCookie.end(), b + kBootp);
    std::copy(options.begin(), options.end(), b + kBootp + 4);
    return out;
}

} // namespace coprocessor_wifi
