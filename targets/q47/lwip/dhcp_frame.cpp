/*
 * Builds DHCP client messages as complete Ethernet frames and picks replies out of received ones.
 * Building assembles the options first, because their size fixes the lengths in the UDP and IP
 * headers, then fills the headers and computes both checksums over the finished bytes. Parsing
 * goes from the outside in, Ethernet, IP, UDP, BOOTP and then options, and each layer's length is
 * checked before the next is read. Addresses are copied as raw bytes and so stay in network order,
 * while ports, lengths and times are converted. No state is kept between calls.
 */
#include "dhcp_frame.h"

#include <algorithm>
#include <cstring>

namespace dhcp_frame {
namespace {

constexpr size_t kEthernet = 14;
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kBootpFixed = 236;
constexpr size_t kCookie = 4;
// The smallest BOOTP message that old relays accept.
constexpr size_t kBootpMinimum = 300;
constexpr std::array<uint8_t, 4> kMagicCookie = {99, 130, 83, 99};
// Option codes asked of the server: mask, router, DNS servers, domain name, lease time and the two
// renewal times T1 and T2.
constexpr std::array<uint8_t, 7> kParameters = {1, 3, 6, 15, 51, 58, 59};

uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Network order stays network order: the bytes as they stand.
uint32_t read_address(const uint8_t* p) {
    // Copied rather than cast, since the address may lie at an unaligned place in the frame.
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

uint32_t read32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void put_address(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

// Adds big-endian 16-bit words without folding, so a sum can be continued through total. An odd
// last byte counts as the high half of a word, so only the last piece of a continued sum may have
// an odd size.
uint32_t sum(const uint8_t* data, size_t size, uint32_t total = 0) {
    for(size_t i = 0; i + 1 < size; i += 2) {
        total += read16(data + i);
    }
    if(size % 2) {
        total += static_cast<uint32_t>(data[size - 1] << 8);
    }
    return total;
}

uint16_t fold(uint32_t total) {
    // One pass may carry again: 0x1ffff becomes 0x10000, then 1, and the result is 0xfffe.
    while(total >> 16) {
        total = (total & 0xffff) + (total >> 16);
    }
    return static_cast<uint16_t>(~total);
}

} // namespace

std::vector<uint8_t> build(const Message& message) {
    // Options are code, length, value. The message type (53) goes first and is always present.
    std::vector<uint8_t> options = {53, 1, message.type};
    auto add_address = [&](uint8_t code, uint32_t value) {
        options.push_back(code);
        options.push_back(4);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        options.insert(options.end(), bytes, bytes + 4);
    };
    if(message.requested_ip != 0) {
        add_address(50, message.requested_ip);
    }
    if(message.server_id != 0) {
        add_address(54, message.server_id);
    }
    if(!message.host_name.empty() && message.type != kRelease) {
        // The option's length is a single byte, so a longer name is cut to 255.
        const size_t length = std::min<size_t>(message.host_name.size(), 255);
        options.push_back(12);
        options.push_back(static_cast<uint8_t>(length));
        options.insert(options.end(), message.host_name.begin(), message.host_name.begin() + length);
    }
    if(message.type != kRelease) {
        options.push_back(55);
        options.push_back(static_cast<uint8_t>(kParameters.size()));
        options.insert(options.end(), kParameters.begin(), kParameters.end());
    }
    options.push_back(255);

    // A discover without a host name has 3 + 9 + 1 = 13 option bytes. 236 + 4 + 13 = 253 is raised
    // to 300, giving 308 for UDP, 328 for IP and a 342-byte frame.
    const size_t bootp = std::max(kBootpFixed + kCookie + options.size(), kBootpMinimum);
    const size_t udp = kUdpHeader + bootp;
    const size_t ip = kIpHeader + udp;
    // The zero fill matters: it pads after the end option, leaves unset BOOTP fields at 0, and
    // keeps both checksum fields 0 while they are summed.
    std::vector<uint8_t> frame(kEthernet + ip, 0);

    std::copy(message.destination_mac.begin(), message.destination_mac.end(), frame.begin());
    std::copy(message.client_mac.begin(), message.client_mac.end(), frame.begin() + 6);
    put16(frame, 12, 0x0800);

    uint8_t* iph = frame.data() + kEthernet;
    // IP version 4 with a header of 5 words, 20 bytes, so no IP options.
    iph[0] = 0x45;
    put16(frame, kEthernet + 2, static_cast<uint16_t>(ip));
    iph[8] = 64;
    iph[9] = 17;
    put_address(frame, kEthernet + 12, message.source_ip);
    put_address(frame, kEthernet + 16, message.destination_ip);
    // Must follow the other header fields, since the sum covers them all.
    put16(frame, kEthernet + 10, fold(sum(iph, kIpHeader)));

    const size_t udph = kEthernet + kIpHeader;
    put16(frame, udph, kClientPort);
    put16(frame, udph + 2, kServerPort);
    put16(frame, udph + 4, static_cast<uint16_t>(udp));

    uint8_t* b = frame.data() + udph + kUdpHeader;
    b[0] = 1; // BOOTREQUEST
    b[1] = 1; // Ethernet
    b[2] = 6;
    // Copied as it stands in memory, and parse reads it back the same way, so the value compares
    // equal without any byte swap.
    std::memcpy(b + 4, &message.xid, 4);
    put_address(frame, udph + kUdpHeader + 12, message.ciaddr);
    std::copy(message.client_mac.begin(), message.client_mac.end(), b + 28);
    std::copy(kMagicCookie.begin(), kMagicCookie.end(), b + kBootpFixed);
    std::copy(options.begin(), options.end(), b + kBootpFixed + kCookie);

    // The UDP checksum also covers a pseudo-header: both IP addresses (8 bytes from offset 12),
    // protocol 17 and the UDP length.
    uint32_t pseudo = sum(iph + 12, 8);
    pseudo += 17 + static_cast<uint32_t>(udp);
    uint16_t check = fold(sum(frame.data() + udph, udp, pseudo));
    // In UDP over IPv4 a checksum of 0 means none was computed, so a computed 0 is sent as 0xffff.
    put16(frame, udph + 6, check == 0 ? 0xffff : check);
    return frame;
}

Verdict parse(std::span<const uint8_t> frame, const Mac& own_mac, Reply* reply) {
    // 42 bytes is the least that holds the three headers without IP options. The size is tested
    // first, so the reads at fixed offsets below stay inside the frame.
    if(frame.size() < kEthernet + kIpHeader + kUdpHeader || read16(&frame[12]) != 0x0800) {
        return Verdict::NotForClient;
    }
    const bool to_us = std::equal(own_mac.begin(), own_mac.end(), frame.begin());
    const bool to_all = std::equal(kBroadcastMac.begin(), kBroadcastMac.end(), frame.begin());
    if(!to_us && !to_all) {
        return Verdict::NotForClient;
    }
    const uint8_t* iph = frame.data() + kEthernet;
    // The header length is given in 4-byte words. With IP options the UDP header moves back, hence
    // the second size check below before the port is read.
    const size_t ihl = size_t{iph[0] & 0x0fu} * 4;
    if((iph[0] >> 4) != 4 || iph[9] != 17 || ihl < kIpHeader || kEthernet + ihl + kUdpHeader > frame.size()) {
        return Verdict::NotForClient;
    }
    const uint8_t* udph = iph + ihl;
    if(read16(udph + 2) != kClientPort) {
        return Verdict::NotForClient;
    }
    // From here on the frame is meant for a DHCP client: whatever is wrong with it is a fault.
    const size_t ip_total = read16(iph + 2);
    // The mask takes the more-fragments bit and the 13-bit offset but leaves out don't-fragment,
    // which is harmless here.
    const bool fragment = (read16(iph + 6) & 0x3fff) != 0;
    // The frame may be longer than the IP total, as short Ethernet frames are padded. Summing an
    // intact header with its checksum included folds to 0.
    if(fragment || ip_total < ihl + kUdpHeader || kEthernet + ip_total > frame.size() || fold(sum(iph, ihl)) != 0) {
        return Verdict::Malformed;
    }
    const size_t udp_length = read16(udph + 4);
    // At least 248 bytes, so the fixed BOOTP fields and the cookie can be read without further
    // checks.
    if(udp_length < kUdpHeader + kBootpFixed + kCookie || udp_length > ip_total - ihl
       || read16(udph) != kServerPort) {
        return Verdict::Malformed;
    }
    const uint8_t* b = udph + kUdpHeader;
    const size_t bootp = udp_length - kUdpHeader;
    if(b[0] != 2 || b[1] != 1 || b[2] != 6 || !std::equal(kMagicCookie.begin(), kMagicCookie.end(), b + kBootpFixed)) {
        return Verdict::Malformed;
    }
    Reply parsed;
    std::copy(frame.begin() + 6, frame.begin() + 12, parsed.source_mac.begin());
    parsed.source_ip = read_address(iph + 12);
    // The transaction id and chaddr are handed back without being compared with anything; matching
    // the reply to a request is left to the caller.
    std::memcpy(&parsed.xid, b + 4, 4);
    parsed.yiaddr = read_address(b + 16);
    std::copy(b + 28, b + 34, parsed.chaddr.begin());

    bool ended = false;
    for(size_t at = kBootpFixed + kCookie; at < bootp;) {
        const uint8_t code = b[at];
        if(code == 0) {
            ++at;
            continue;
        }
        if(code == 255) {
            ended = true;
            break;
        }
        // The first half guards the read of the length byte in the second. Code 0 (pad) and 255
        // (end) have no length byte and are dealt with before this.
        if(at + 2 > bootp || at + 2 + b[at + 1] > bootp) {
            return Verdict::Malformed; // an option that runs past the end
        }
        const uint8_t length = b[at + 1];
        const uint8_t* value = b + at + 2;
        auto address = [&](std::optional<uint32_t>& field) {
            // Takes the first address where an option lists several, as the router option may. A
            // shorter value leaves the field empty rather than failing the frame.
            if(length >= 4) {
                field = read_address(value);
            }
        };
        auto seconds = [&](std::optional<uint32_t>& field) {
            if(length == 4) {
                field = read32(value);
            }
        };
        switch(code) {
        case 53:
            if(length == 1) {
                parsed.type = value[0];
            }
            break;
        case 1: address(parsed.mask); break;
        case 3: address(parsed.router); break;
        case 54: address(parsed.server_id); break;
        case 51: seconds(parsed.lease_s); break;
        case 58: seconds(parsed.t1_s); break;
        case 59: seconds(parsed.t2_s); break;
        default: break;
        }
        // Unknown options are stepped over by their length. If a code appears twice, the later
        // usable value wins.
        at += 2 + length;
    }
    // A reply needs both the end option and a message type. Until this point *reply is untouched,
    // so a caller's old contents survive a rejected frame.
    if(!ended || parsed.type == 0) {
        return Verdict::Malformed;
    }
    *reply = parsed;
    return Verdict::Reply;
}

} // namespace dhcp_frame
