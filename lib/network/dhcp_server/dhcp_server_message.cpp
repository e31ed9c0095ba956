/*
 * Decides what one DHCP message earns and builds the reply, with the caller's slot table as the
 * only lasting state. answer checks size and cookie, has read_options pull out the message type
 * and requested address, chooses a slot and lets write_reply fill the buffer. A discover leaves
 * the table as it was, so an offer reserves nothing; only a request changes slots. Addresses stay
 * in network order throughout.
 */
#include "dhcp_server_message.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <optional>

namespace dhcp_server {
namespace {

constexpr size_t kCookieAt = 236;
constexpr size_t kOptionsAt = 240;
// Option reading ends at byte 240 + 275 = 515 at the latest, one short of the largest message.
constexpr size_t kOptionsMax = 275;
// Cookie and the smallest option 53 (code, length, type).
constexpr size_t kSmallest = kOptionsAt + 3;
constexpr std::array<uint8_t, 4> kCookie = {99, 130, 83, 99};

constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kAck = 5;

// requested_present without requested means option 50 came with a wrong length. answer refuses
// that, whereas a missing option 50 sends it to ciaddr.
struct Options {
    std::optional<uint8_t> type;
    bool requested_present = false;
    std::optional<uint32_t> requested; // option 50 of length 4
};

// Reads the options within the bytes received: pad is one byte, end stops, an option whose length
// runs past the end stops the reading (what came before it counts).
Options read_options(std::span<const uint8_t> message) {
    Options options;
    const size_t end = std::min(message.size(), kOptionsAt + kOptionsMax);
    for(size_t at = kOptionsAt; at < end;) {
        const uint8_t code = message[at];
        if(code == 0) {
            ++at;
            continue;
        }
        // The order of the tests keeps the length byte itself inside the message before it is
        // read. In a 250-byte message, an option at 240 claiming 100 bytes gives 342 > 250 and
        // stops the loop.
        if(code == 255 || at + 2 > end || at + 2 + message[at + 1] > end) {
            break;
        }
        const uint8_t length = message[at + 1];
        const uint8_t* value = message.data() + at + 2;
        // The first well-formed option 53 wins; one of another length is stepped over.
        if(code == 53 && length == 1 && !options.type) {
            options.type = value[0];
        } else if(code == 50 && !options.requested_present) {
            // Set before the length is checked, so a malformed option 50 still counts as present
            // and a later one cannot replace it.
            options.requested_present = true;
            if(length == 4) {
                uint32_t address;
                std::memcpy(&address, value, 4);
                options.requested = address;
            }
        }
        at += 2 + length;
    }
    return options;
}

bool is_free(const DhcpServerEntry& slot) {
    return std::all_of(std::begin(slot.mac), std::end(slot.mac), [](uint8_t b) { return b == 0; });
}

bool held_by(const DhcpServerEntry& slot, const uint8_t* mac) {
    return std::memcmp(slot.mac, mac, 6) == 0;
}

// Appends options without a bounds check, relying on what write_reply sends: at most 3 + 5 * 6 +
// 66 + 1 = 100 bytes, which end at 340 of 516.
class Writer {
public:
    explicit Writer(std::array<uint8_t, kMessageSize>& out) : out_(out) {}

    void option(uint8_t code, const void* value, size_t length) {
        out_[at_++] = code;
        out_[at_++] = static_cast<uint8_t>(length);
        std::memcpy(out_.data() + at_, value, length);
        at_ += length;
    }
    void end() { out_[at_++] = 255; }

private:
    std::array<uint8_t, kMessageSize>& out_;
    size_t at_ = kOptionsAt;
};

void write_reply(const Link& link, std::span<const uint8_t> request, uint8_t type, uint32_t yiaddr,
                 std::array<uint8_t, kMessageSize>& reply) {
    reply.fill(0);
    // Keeps the transaction id and hardware address by which the client recognises its reply. It
    // needs at least 240 request bytes, which answer's size check ensures.
    std::copy_n(request.begin(), kOptionsAt, reply.begin());
    reply[0] = 2;                          // BOOTREPLY
    std::fill_n(reply.begin() + 8, 4, 0);  // secs, flags
    std::memcpy(reply.data() + 16, &yiaddr, 4);
    std::copy(kCookie.begin(), kCookie.end(), reply.begin() + kCookieAt);
    Writer writer(reply);
    writer.option(53, &type, 1);
    writer.option(54, &link.own, 4);
    const uint32_t lease = htonl(DHCP_SERVER_LEASE_TIME_S);
    writer.option(51, &lease, 4);
    writer.option(1, &link.mask, 4);
    if(link.router != 0) {
        writer.option(3, &link.router, 4);
    }
    if(!link.domain.empty()) {
        // The cap keeps the option's length within one byte and the reply within its buffer.
        writer.option(15, link.domain.data(), std::min<size_t>(link.domain.size(), 64));
    }
    if(link.dns != 0) {
        writer.option(6, &link.dns, 4);
    }
    writer.end();
}

} // namespace

bool usable(const Link& link, uint32_t addr) {
    return (addr & link.mask) == (link.own & link.mask) && (addr | link.mask) != 0xffffffffu;
}

bool answer(const Link& link, std::span<DhcpServerEntry> slots, std::span<const uint8_t> request,
            std::array<uint8_t, kMessageSize>& reply) {
    request = request.first(std::min(request.size(), kMessageSize));
    if(request.size() < kSmallest || !std::equal(kCookie.begin(), kCookie.end(), request.begin() + kCookieAt)) {
        return false;
    }
    const Options options = read_options(request);
    if(!options.type) {
        return false;
    }
    const uint8_t* chaddr = request.data() + 28;
    // The client's own slot is sought before a free one, so a returning client is offered the
    // address it already holds.
    if(*options.type == kDiscover) {
        auto pick = std::find_if(slots.begin(), slots.end(),
                                 [&](const DhcpServerEntry& s) { return usable(link, s.addr.addr) && held_by(s, chaddr); });
        if(pick == slots.end()) {
            pick = std::find_if(slots.begin(), slots.end(),
                                [&](const DhcpServerEntry& s) { return usable(link, s.addr.addr) && is_free(s); });
        }
        if(pick == slots.end()) {
            return false;
        }
        write_reply(link, request, kOffer, pick->addr.addr, reply);
        return true;
    }
    if(*options.type != kRequest) {
        return false;
    }
    uint32_t wanted = 0;
    if(options.requested_present) {
        if(!options.requested) {
            return false;
        }
        wanted = *options.requested;
    } else {
        // Renewing and rebinding clients name their address in ciaddr, not in option 50.
        std::memcpy(&wanted, request.data() + 12, 4);
        if(wanted == 0) {
            return false;
        }
    }
    // Releasing the client's slots first lets a renewal find its own slot free, and keeps a client
    // that changes address from holding two. The release stands even if the request is refused
    // below.
    for(DhcpServerEntry& slot : slots) {
        if(held_by(slot, chaddr)) {
            std::fill(std::begin(slot.mac), std::end(slot.mac), 0);
        }
    }
    auto slot = std::find_if(slots.begin(), slots.end(), [&](const DhcpServerEntry& s) {
        return s.addr.addr == wanted && usable(link, s.addr.addr);
    });
    // An address that no usable slot has, or that another client holds, is met with silence.
    if(slot == slots.end() || !is_free(*slot)) {
        return false;
    }
    std::memcpy(slot->mac, chaddr, 6);
    write_reply(link, request, kAck, wanted, reply);
    return true;
}

} // namespace dhcp_server
