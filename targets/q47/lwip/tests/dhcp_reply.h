#pragma once

// A DHCP server's reply as a whole Ethernet frame, for the client's tests: every field at hand so
// that a case can break exactly one. Also the IPv4 header checksum of any test frame.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dhcp_test {

using Mac = std::array<uint8_t, 6>;

inline std::array<uint8_t, 4> ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {a, b, c, d};
}

struct ReplyFields {
    Mac to{};
    Mac from = {0x02, 0, 0, 0, 3, 1};
    uint32_t xid = 0; // as it stands in the message (network order)
    Mac chaddr{};
    std::array<uint8_t, 4> yiaddr = ip(10, 0, 3, 120);
    std::array<uint8_t, 4> server = ip(10, 0, 3, 1);
    uint8_t type = 2;
    uint32_t lease = 3600;
    uint32_t t1 = 0; // 0: not sent
    uint32_t t2 = 0;
    bool cookie = true;
    std::vector<uint8_t> options; // replaces the options when not empty
};

// Fills the checksum of the IPv4 header (no options) behind an Ethernet header.
inline void set_ipv4_checksum(std::vector<uint8_t>& frame) {
    frame[24] = frame[25] = 0;
    uint32_t sum = 0;
    for(size_t i = 14; i < 34; i += 2) {
        sum += static_cast<uint32_t>((frame[i] << 8) | frame[i + 1]);
    }
    while(sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    frame[24] = static_cast<uint8_t>(~sum >> 8);
    frame[25] = static_cast<uint8_t>(~sum);
}

inline void put32(std::vector<uint8_t>& out, uint32_t value) {
    for(int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

inline std::vector<uint8_t> reply(const ReplyFields& s) {
    std::vector<uint8_t> options = s.options;
    if(options.empty()) {
        options = {53, 1, s.type, 54, 4, s.server[0], s.server[1], s.server[2], s.server[3], 1, 4, 255, 255, 255, 0,
                   3, 4, s.server[0], s.server[1], s.server[2], s.server[3], 51, 4};
        put32(options, s.lease);
        if(s.t1) {
            options.insert(options.end(), {58, 4});
            put32(options, s.t1);
        }
        if(s.t2) {
            options.insert(options.end(), {59, 4});
            put32(options, s.t2);
        }
        options.push_back(255);
    }
    std::vector<uint8_t> bootp(236, 0);
    bootp[0] = 2;
    bootp[1] = 1;
    bootp[2] = 6;
    std::memcpy(&bootp[4], &s.xid, 4);
    std::memcpy(&bootp[16], s.yiaddr.data(), 4);
    std::memcpy(&bootp[28], s.chaddr.data(), 6);
    const std::array<uint8_t, 4> cookie = {99, 130, 83, 99};
    if(s.cookie) {
        bootp.insert(bootp.end(), cookie.begin(), cookie.end());
    } else {
        bootp.insert(bootp.end(), 4, 0);
    }
    bootp.insert(bootp.end(), options.begin(), options.end());
    const size_t udp_length = 8 + bootp.size();
    const size_t ip_length = 20 + udp_length;
    std::vector<uint8_t> f(s.to.begin(), s.to.end());
    f.insert(f.end(), s.from.begin(), s.from.end());
    f.insert(f.end(), {0x08, 0x00, 0x45, 0, static_cast<uint8_t>(ip_length >> 8), static_cast<uint8_t>(ip_length), 0, 0,
                       0, 0, 64, 17, 0, 0});
    f.insert(f.end(), s.server.begin(), s.server.end());
    f.insert(f.end(), {255, 255, 255, 255});
    set_ipv4_checksum(f);
    f.insert(f.end(), {0, 67, 0, 68, static_cast<uint8_t>(udp_length >> 8), static_cast<uint8_t>(udp_length), 0, 0});
    f.insert(f.end(), bootp.begin(), bootp.end());
    return f;
}

} // namespace dhcp_test
