// The server's decisions on single messages: which slot a client gets, the reply's bytes, and
// input that must earn no reply.

#include "dhcp_server_message.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace {

using dhcp_server::kMessageSize;
using Mac = std::array<uint8_t, 6>;

constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kRelease = 7;

uint32_t ip(const char* text) {
    uint32_t value = 0;
    inet_pton(AF_INET, text, &value);
    return value;
}

Mac mac(uint8_t last) {
    return {0x02, 0, 0, 0, 0, last};
}

// A client's message: the fixed part, the cookie, then `options` as given (nothing appended).
std::vector<uint8_t> message(const Mac& client, std::vector<uint8_t> options, uint32_t ciaddr = 0) {
    std::vector<uint8_t> m(236, 0);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    m[4] = 0xca;
    m[5] = 0xfe;
    m[8] = 0x00;
    m[9] = 0x05; // secs
    m[10] = 0x80; // broadcast flag
    std::memcpy(&m[12], &ciaddr, 4);
    std::copy(client.begin(), client.end(), m.begin() + 28);
    m.insert(m.end(), {99, 130, 83, 99});
    m.insert(m.end(), options.begin(), options.end());
    return m;
}

std::vector<uint8_t> discover(const Mac& client) {
    return message(client, {53, 1, kDiscover, 255});
}

std::vector<uint8_t> request(const Mac& client, const char* wanted) {
    const uint32_t a = ip(wanted);
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    return message(client, {53, 1, kRequest, 50, 4, b[0], b[1], b[2], b[3], 255});
}

class DhcpServerMessageTest : public ::testing::Test {
protected:
    void SetUp() override { configure("10.0.4.20", "255.255.255.0"); }

    void configure(const char* own, const char* mask, size_t count = 3) {
        link_ = {ip(own), ip(mask), 0, 0, "usb"};
        slots_.assign(count, DhcpServerEntry{});
        for(size_t i = 0; i < count; ++i) {
            slots_[i].addr.addr = htonl(ntohl(link_.own) + 1 + static_cast<uint32_t>(i));
        }
    }

    // The address the reply offers or acknowledges, with its type; "" when nothing is sent.
    std::string ask(const std::vector<uint8_t>& bytes, uint8_t* type = nullptr) {
        reply_.fill(0xee);
        if(!dhcp_server::answer(link_, slots_, bytes, reply_)) {
            return "";
        }
        if(type != nullptr) {
            *type = reply_[242];
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reply_[16], text, sizeof text);
        return text;
    }

    std::string lease(const Mac& client) {
        const std::string offered = ask(discover(client));
        return offered.empty() ? "" : ask(request(client, offered.c_str()));
    }

    bool taken(const char* address) const {
        for(const DhcpServerEntry& slot : slots_) {
            if(slot.addr.addr == ip(address)) {
                return slot.mac[0] != 0;
            }
        }
        return false;
    }

    dhcp_server::Link link_;
    std::vector<DhcpServerEntry> slots_;
    std::array<uint8_t, kMessageSize> reply_{};
};

TEST_F(DhcpServerMessageTest, ThreeClientsGetTheAddressesAfterTheInterfacesAndAFourthNone) {
    EXPECT_EQ(lease(mac(1)), "10.0.4.21");
    EXPECT_EQ(lease(mac(2)), "10.0.4.22");
    EXPECT_EQ(lease(mac(3)), "10.0.4.23");
    EXPECT_EQ(ask(discover(mac(4))), "");
    // A client that asks again is offered its own slot.
    EXPECT_EQ(ask(discover(mac(2))), "10.0.4.22");
    // Another client's address earns no reply.
    EXPECT_EQ(ask(request(mac(4), "10.0.4.21")), "");
    EXPECT_TRUE(taken("10.0.4.21"));
    // Neither does an address no slot holds.
    EXPECT_EQ(ask(request(mac(4), "10.0.4.99")), "");
}

TEST_F(DhcpServerMessageTest, RenewingWithoutRequestedAddressTakesCiaddr) {
    ASSERT_EQ(lease(mac(1)), "10.0.4.21");
    uint8_t type = 0;
    EXPECT_EQ(ask(message(mac(1), {53, 1, kRequest, 255}, ip("10.0.4.21")), &type), "10.0.4.21");
    EXPECT_EQ(type, kAck);
    EXPECT_TRUE(taken("10.0.4.21"));
    // Without option 50 and without ciaddr there is nothing to acknowledge.
    EXPECT_EQ(ask(message(mac(2), {53, 1, kRequest, 255})), "");
}

TEST_F(DhcpServerMessageTest, TheReplyIsTheRequestTurnedAround) {
    std::vector<uint8_t> asked = discover(mac(9));
    asked.resize(400, 0x5a); // trailing bytes of the request must not survive in the reply
    uint8_t type = 0;
    ASSERT_EQ(ask(asked, &type), "10.0.4.21");
    EXPECT_EQ(type, kOffer);
    EXPECT_EQ(reply_[0], 2);
    EXPECT_EQ(reply_[4], 0xca); // xid kept
    EXPECT_EQ(reply_[8] | reply_[9] | reply_[10] | reply_[11], 0); // secs and flags cleared
    EXPECT_EQ(reply_[33], 9); // chaddr kept
    const std::vector<uint8_t> options(reply_.begin() + 236, reply_.begin() + 236 + 4 + 24);
    const std::vector<uint8_t> expected = {99, 130, 83, 99, 53, 1, 2, 54, 4, 10, 0, 4, 20, 51, 4, 0, 1, 0x51, 0x80,
                                           1, 4, 255, 255, 255, 0, 15, 3, 'u', 's', 'b', 255};
    EXPECT_EQ(std::vector<uint8_t>(reply_.begin() + 236, reply_.begin() + 236 + expected.size()), expected);
    for(size_t i = 236 + expected.size(); i < kMessageSize; ++i) {
        ASSERT_EQ(reply_[i], 0) << "byte " << i;
    }

    // Router and DNS only when set, in their places.
    link_.router = ip("10.0.4.1");
    link_.dns = ip("10.0.4.2");
    ask(discover(mac(9)));
    const std::vector<uint8_t> with = {51, 4, 0, 1, 0x51, 0x80, 1, 4, 255, 255, 255, 0, 3, 4, 10, 0, 4, 1,
                                       15, 3, 'u', 's', 'b', 6, 4, 10, 0, 4, 2, 255};
    EXPECT_EQ(std::vector<uint8_t>(reply_.begin() + 249, reply_.begin() + 249 + with.size()), with);
}

TEST_F(DhcpServerMessageTest, SlotsOutsideTheSubnetOrOnItsBroadcastAreNeverOffered) {
    configure("10.0.4.253", "255.255.255.0");
    EXPECT_EQ(lease(mac(1)), "10.0.4.254");
    EXPECT_EQ(ask(discover(mac(2))), "");
    EXPECT_EQ(ask(request(mac(2), "10.0.4.255")), "");
    EXPECT_EQ(ask(request(mac(2), "10.0.5.0")), "");
    configure("10.0.5.1", "255.255.255.0");
    EXPECT_EQ(lease(mac(1)), "10.0.5.2");
}

// Each of these earns no reply and changes no slot; a good client is served after all of them.
TEST_F(DhcpServerMessageTest, MalformedMessagesAreIgnored) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto padded = [](std::vector<uint8_t> bytes, size_t size, uint8_t fill) {
        bytes.resize(size, fill);
        return bytes;
    };
    auto at = [](std::vector<uint8_t> bytes, size_t offset, std::vector<uint8_t> put) {
        bytes.resize(std::max(bytes.size(), offset + put.size()), 0);
        std::copy(put.begin(), put.end(), bytes.begin() + offset);
        return bytes;
    };
    std::vector<uint8_t> no_cookie = discover(mac(7));
    no_cookie[236] = 0;
    const std::vector<Case> cases = {
        {"no option 53", message(mac(7), {50, 4, 10, 0, 4, 21, 255})},
        {"option 53 of length 2", message(mac(7), {53, 2, kDiscover, 0, 255})},
        {"too short for the cookie and option 53", padded(discover(mac(7)), 242, 0)},
        {"no cookie", no_cookie},
        {"an option past the end, 250 bytes", padded(message(mac(7), {12, 100, 53, 1, kDiscover}), 250, 0)},
        {"an option of length 255 at byte 510", at(padded(message(mac(7), {}), 510, 0), 510, {12, 255, 53, 1, kDiscover, 255})},
        {"option 50 of length 3", message(mac(7), {53, 1, kRequest, 50, 3, 10, 0, 4, 255})},
        {"option 53 beyond the bytes read", at(padded(message(mac(7), {}), 1500, 0), 600, {53, 1, kDiscover, 255})},
        {"a release", message(mac(7), {53, 1, kRelease, 255})},
        {"options after the end", message(mac(7), {255, 53, 1, kDiscover})},
        {"empty", {}},
    };
    for(const Case& c : cases) {
        const auto before = slots_;
        EXPECT_EQ(ask(c.bytes), "") << c.what;
        EXPECT_EQ(std::memcmp(before.data(), slots_.data(), before.size() * sizeof(DhcpServerEntry)), 0) << c.what;
    }
    EXPECT_EQ(lease(mac(1)), "10.0.4.21");
}

// Pad is one byte wherever it stands, and a datagram longer than what is read is still served
// when its options are inside the bytes read.
TEST_F(DhcpServerMessageTest, PadAndLongDatagramsAreRead) {
    EXPECT_EQ(ask(message(mac(1), {0, 0, 0, 53, 1, kDiscover, 0, 255})), "10.0.4.21");
    std::vector<uint8_t> long_one = discover(mac(1));
    long_one.resize(1500, 0x77);
    EXPECT_EQ(ask(long_one), "10.0.4.21");
}

} // namespace
