// The server on its socket: a client on the other end of the veth pair, speaking through a packet
// socket as real clients do, gets its lease from broadcast replies; stopping forgets the leases.

#include "dhcp_server.h"

#include "link_test.h"

#include <dhcp_frame.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

namespace {

using link_test::address;
using link_test::with_core;

// The 0x02 in the first byte marks a locally administered address; the last byte tells the clients
// apart.
dhcp_frame::Mac client(uint8_t last) {
    return {0x02, 0xc1, 0, 0, 0, last};
}

class DhcpServerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ex_ = link_test::start_link();
        start();
    }
    // Also fits a test that has already stopped the server, since dhserv_deinit does nothing when
    // none runs.
    void TearDown() override {
        with_core([] { dhserv_deinit(); });
    }

    // Kept apart from SetUp so that a test can restart the server on the same link.
    void start() {
        config_ = {ex_, {0}, 67, {0}, "usb", 3};
        bool started = false;
        with_core([&] { started = dhserv_init(&config_); });
        ASSERT_TRUE(started);
    }

    // Sends `message` from the client's MAC; the reply to it (same xid), if any arrives in time.
    std::optional<dhcp_frame::Reply> exchange(dhcp_frame::Message message, int timeout_ms = 5000) {
        // A fresh xid for each exchange keeps a late reply to an earlier message from being taken
        // for this one's.
        message.xid = ++xid_;
        host_.send(dhcp_frame::build(message));
        dhcp_frame::Reply reply;
        const auto frame = host_.receive(
            [&](std::span<const uint8_t> f) {
                // parse overwrites reply for each frame it is tried on, so reply is used only once
                // a frame has matched.
                return dhcp_frame::parse(f, message.client_mac, &reply) == dhcp_frame::Verdict::Reply && reply.xid == message.xid;
            },
            timeout_ms);
        return frame ? std::optional(reply) : std::nullopt;
    }

    // Runs the whole exchange: discover, offer, request for the offered address, acknowledgement.
    // An empty string means that some step got no answer or the wrong kind.
    std::string lease(const dhcp_frame::Mac& mac) {
        auto offer = exchange({dhcp_frame::kDiscover, 0, mac});
        if(!offer) {
            return "";
        }
        auto ack = exchange({dhcp_frame::kRequest, 0, mac, dhcp_frame::kBroadcastMac, 0, dhcp_frame::kBroadcastIp, 0,
                             offer->yiaddr, offer->server_id.value_or(0)});
        if(!ack || ack->type != dhcp_frame::kAck) {
            return "";
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &ack->yiaddr, text, sizeof text);
        return text;
    }

    bool has_lease(const char* text) {
        const ip4_addr_t a{address(text)};
        bool result = false;
        // dhserv_has_lease checks that its caller holds the core lock.
        with_core([&] { result = dhserv_has_lease(&a); });
        return result;
    }

    netif* ex_ = nullptr;
    DhcpServerConfig config_{};
    link_test::PacketSocket host_{"usb0"};
    uint32_t xid_ = 0;
};

TEST_F(DhcpServerLinkTest, ClientsGetLeasesThatStoppingForgets) {
    // A datagram with nothing to read first: the server keeps serving.
    const int junk = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Without this option the kernel refuses to send to 255.255.255.255.
    setsockopt(junk, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The length 5 counts the four characters of the name and its terminator.
    setsockopt(junk, SOL_SOCKET, SO_BINDTODEVICE, "usb0", 5);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = INADDR_BROADCAST;
    // Four bytes are far below the 243 a message needs, so the server drops them and reads on.
    EXPECT_EQ(sendto(junk, "junk", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    close(junk);

    // The offer records nothing, so the full exchange below still starts from an empty table and
    // gets the same first address.
    auto offer = exchange({dhcp_frame::kDiscover, 0, client(1)});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, dhcp_frame::kOffer);
    EXPECT_EQ(offer->source_ip, address("10.0.4.20"));
    EXPECT_EQ(offer->server_id, address("10.0.4.20"));
    EXPECT_EQ(offer->mask, address("255.255.255.0"));
    EXPECT_EQ(offer->lease_s, 86400u);
    EXPECT_FALSE(offer->router);

    EXPECT_EQ(lease(client(1)), "10.0.4.21");
    EXPECT_EQ(lease(client(2)), "10.0.4.22");
    EXPECT_TRUE(has_lease("10.0.4.21"));
    EXPECT_TRUE(has_lease("10.0.4.22"));
    EXPECT_FALSE(has_lease("10.0.4.23"));
    EXPECT_FALSE(has_lease("10.0.4.20"));

    with_core([] { dhserv_deinit(); });
    EXPECT_FALSE(has_lease("10.0.4.21"));
    start();
    EXPECT_FALSE(has_lease("10.0.4.21"));
    EXPECT_EQ(lease(client(2)), "10.0.4.21");
}

// Client 5 asks directly for client 1's address, without a discover. The server finds that slot
// taken and stays silent, so exchange runs into its timeout.
TEST_F(DhcpServerLinkTest, ARequestForAHeldAddressGetsNoReply) {
    ASSERT_EQ(lease(client(1)), "10.0.4.21");
    // Bounded by the client's own patience: an answer would come within milliseconds.
    EXPECT_FALSE(exchange({dhcp_frame::kRequest, 0, client(5), dhcp_frame::kBroadcastMac, 0, dhcp_frame::kBroadcastIp, 0,
                           address("10.0.4.21")},
                          500));
    // The refused request left no trace: client 5 is served normally and gets the next free slot,
    // as client 1 still holds the first.
    EXPECT_EQ(lease(client(5)), "10.0.4.22");
}

} // namespace

int main(int argc, char** argv) {
    return link_test::main_in_namespace("dhcp_server_link_test", argc, argv);
}
