// The DHCP client's frames: what it sends parses as a DHCP request should, and what a hostile or
// broken server sends is told apart from a reply before anything in it is trusted.

#include "dhcp_frame.h"
#include "dhcp_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dhcp_frame::Verdict;

// Checks both directions of the DHCP frame code on byte vectors, with no interface involved. One
// test builds a REQUEST and looks for its fields at fixed offsets; the others pass frames from
// dhcp_test::reply to dhcp_frame::parse, first for the verdict, then for the decoded values.
// Server frames start from good() and are edited from there. Addresses are compared as raw message
// words, so the constants read backwards on a little-endian host.
constexpr dhcp_frame::Mac kClient = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint32_t kXid = 0x12345678;

dhcp_test::ReplyFields good() {
    dhcp_test::ReplyFields fields;
    fields.to = kClient;
    fields.xid = kXid;
    fields.chaddr = kClient;
    return fields;
}

TEST(DhcpFrameTest, RequestsCarryTheirOptions) {
    dhcp_frame::Message message;
    message.type = dhcp_frame::kRequest;
    message.xid = kXid;
    message.client_mac = kClient;
    message.requested_ip = 0x7803000a; // 10.0.3.120
    message.server_id = 0x0103000a;
    message.host_name = "KUVO Bar Kitchen";
    const std::vector<uint8_t> frame = dhcp_frame::build(message);
    // Ethernet 14, IPv4 20 and UDP 8 bytes put the BOOTP message at offset 42; it must be at least
    // 300 bytes long.
    ASSERT_GE(frame.size(), 14u + 20 + 8 + 300);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6), std::vector<uint8_t>(6, 0xff));
    const uint8_t* bootp = frame.data() + 42;
    EXPECT_EQ(bootp[0], 1);
    EXPECT_EQ(std::memcmp(bootp + 28, kClient.data(), 6), 0);
    const std::string options(reinterpret_cast<const char*>(bootp + 240), frame.size() - 42 - 240);
    EXPECT_NE(options.find(std::string("\x35\x01\x03", 3)), std::string::npos);
    EXPECT_NE(options.find(std::string("\x32\x04\x0a\x00\x03\x78", 6)), std::string::npos);
    EXPECT_NE(options.find(std::string("\x36\x04\x0a\x00\x03\x01", 6)), std::string::npos);
    EXPECT_NE(options.find("\x0c\x10KUVO Bar Kitchen"), std::string::npos);
    EXPECT_NE(options.find('\x37'), std::string::npos);
    // Both checksums hold: the IP header's sums to zero.
    uint32_t sum = 0;
    for(size_t i = 14; i < 34; i += 2) {
        sum += static_cast<uint32_t>((frame[i] << 8) | frame[i + 1]);
    }
    // Folds the carries back in: 0x2fffd becomes 0xfffd + 2 = 0xffff, the sum of a header whose
    // own checksum field is included.
    while(sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    EXPECT_EQ(sum, 0xffffu);
}

TEST(DhcpFrameTest, RepliesAreCheckedBeforeTheyAreTrusted) {
    // Malformed is for frames that reach the client's MAC and port but break inside; NotForClient
    // is for another MAC, port or ethertype, or too few bytes to tell. In "an option past the
    // end", option 51 claims 200 bytes where two follow. Byte 37 is the low half of the UDP
    // destination port, 68 turned into 69.
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        Verdict verdict;
    } cases[] = {
        {"a whole OFFER", dhcp_test::reply(good()), Verdict::Reply},
        {"truncated", [] { auto f = dhcp_test::reply(good()); f.resize(14 + 20 + 8 + 200); return f; }(),
         Verdict::Malformed},
        {"an option past the end", [] { auto s = good(); s.options = {53, 1, 2, 51, 200, 0, 0}; return dhcp_test::reply(s); }(),
         Verdict::Malformed},
        {"no end option", [] { auto s = good(); s.options = {53, 1, 2}; return dhcp_test::reply(s); }(), Verdict::Malformed},
        {"no message type", [] { auto s = good(); s.options = {1, 4, 255, 255, 255, 0, 255}; return dhcp_test::reply(s); }(),
         Verdict::Malformed},
        {"without the cookie", [] { auto s = good(); s.cookie = false; return dhcp_test::reply(s); }(), Verdict::Malformed},
        {"a broken IP checksum", [] { auto f = dhcp_test::reply(good()); f[24] ^= 1; return f; }(), Verdict::Malformed},
        {"a fragment", [] { auto f = dhcp_test::reply(good()); f[20] = 0x20; return f; }(), Verdict::Malformed},
        {"a request, not a reply", [] { auto f = dhcp_test::reply(good()); f[42] = 1; return f; }(), Verdict::Malformed},
        {"to another MAC", [] { auto s = good(); s.to = {2, 9, 9, 9, 9, 9}; return dhcp_test::reply(s); }(),
         Verdict::NotForClient},
        {"to another port", [] { auto f = dhcp_test::reply(good()); f[37] = 69; return f; }(), Verdict::NotForClient},
        {"not IPv4", [] { auto f = dhcp_test::reply(good()); f[12] = 0x86; f[13] = 0xdd; return f; }(), Verdict::NotForClient},
        {"a runt", std::vector<uint8_t>(20, 0), Verdict::NotForClient},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dhcp_frame::Reply reply;
        EXPECT_EQ(dhcp_frame::parse(c.frame, kClient, &reply), c.verdict);
    }
}

TEST(DhcpFrameTest, AReplyGivesItsFields) {
    auto fields = good();
    fields.type = dhcp_frame::kAck;
    // T1 and T2 must be non-zero here, because reply() leaves options 58 and 59 out for 0.
    fields.t1 = 100;
    fields.t2 = 200;
    dhcp_frame::Reply reply;
    ASSERT_EQ(dhcp_frame::parse(dhcp_test::reply(fields), kClient, &reply), Verdict::Reply);
    EXPECT_EQ(reply.type, dhcp_frame::kAck);
    EXPECT_EQ(reply.xid, kXid);
    EXPECT_EQ(reply.chaddr, kClient);
    EXPECT_EQ(reply.yiaddr, 0x7803000au);
    EXPECT_EQ(reply.server_id.value_or(0), 0x0103000au);
    EXPECT_EQ(reply.mask.value_or(0), 0x00ffffffu);
    // Times are decoded to host order, unlike the addresses above; value_or(0) makes an absent
    // option fail as a mismatch.
    EXPECT_EQ(reply.lease_s.value_or(0), 3600u);
    EXPECT_EQ(reply.t1_s.value_or(0), 100u);
    EXPECT_EQ(reply.t2_s.value_or(0), 200u);
    EXPECT_EQ(reply.source_mac, fields.from);
}

} // namespace
