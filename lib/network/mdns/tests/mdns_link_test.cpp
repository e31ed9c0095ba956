// The responder on its socket: peers on the other end of the veth pair ask by multicast from port
// 5353 and from other ports, send broken queries, and hear the announcement twice.

#include "mdns.h"

#include "link_test.h"
#include "mdns_records.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using link_test::with_core;
using mdns_test::decode;
using mdns_test::query;

// A peer's UDP socket on "usb0": on port 5353 in the group (as a responder-aware resolver), or on
// a port of its own (a legacy resolver, which gets unicast replies).
class Peer {
public:
    // Both kinds of peer send multicast out of "usb0", whatever the routes say. Only the port 5353
    // kind joins the group and so hears multicast replies.
    explicit Peer(bool on_5353) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Lets several sockets on this side share port 5353.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ip_mreqn out{};
        out.imr_ifindex = static_cast<int>(if_nametoindex("usb0"));
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
        // Keeps this socket's own multicast from being looped back, or a peer on 5353 could hear
        // its own question as the reply.
        const unsigned char loop = 0;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        if(on_5353) {
            // Takes in traffic from this interface alone. The length 5 covers the four letters and
            // the terminator.
            setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, "usb0", 5);
            bound.sin_port = htons(5353);
            // Keeps the interface index set above and adds just the group address.
            ip_mreqn membership = out;
            inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
            EXPECT_EQ(setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
        }
        // For a legacy peer the port is still 0 here, so the kernel picks a free one; being other
        // than 5353 is what makes the peer legacy.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0) << std::strerror(errno);
    }
    ~Peer() { close(fd_); }

    void ask(const std::vector<uint8_t>& message) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5353);
        inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
        EXPECT_EQ(sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(message.size()));
    }

    // The next response, within `timeout_ms`; empty when none came.
    std::vector<uint8_t> hear(int timeout_ms = 5000) {
        // Polling first bounds the wait, since recv on this blocking socket could hang the test. A
        // timeout and a poll error both come back as empty.
        pollfd wait{fd_, POLLIN, 0};
        if(poll(&wait, 1, timeout_ms) != 1) {
            return {};
        }
        // A datagram longer than 1500 bytes would be cut to that size.
        std::vector<uint8_t> message(1500);
        const ssize_t got = recv(fd_, message.data(), message.size(), 0);
        message.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return message;
    }

private:
    int fd_ = -1;
};

// Gives each test a running link with one host and one service, and takes the responder off the
// interface afterwards.
class MdnsLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        link_test::shell("ip addr replace 10.0.4.1/24 dev usb0");
        ex_ = link_test::start_link();
        err_t added = ERR_OK;
        int8_t slot = -1;
        // The stack calls run through with_core and their results are checked outside: a failing
        // ASSERT returns from the function it stands in, which in the lambda would not stop SetUp.
        with_core([&] {
            added = mdns_resp_add_netif(ex_, "kuvobar");
            slot = mdns_resp_add_service(ex_, "httpd", "_http", DNSSD_PROTO_TCP, 80);
            // 6 is the length of "path=/" without its terminator.
            mdns_resp_add_service_txtitem(ex_, slot, "path=/", 6);
        });
        ASSERT_EQ(added, ERR_OK);
        ASSERT_EQ(slot, 0);
    }
    void TearDown() override {
        with_core([&] { mdns_resp_remove_netif(ex_); });
    }

    netif* ex_ = nullptr;
};

TEST_F(MdnsLinkTest, QueriesAreAnsweredByMulticastOrToALegacyResolver) {
    Peer multicast(true);
    // Type 12 is PTR. Its answer comes first, followed by the additional SRV, TXT and address
    // records, which makes four.
    multicast.ask(query({{"_http._tcp.local", 12}}));
    auto reply = decode(multicast.hear());
    ASSERT_EQ(reply.records.size(), 4u);
    EXPECT_EQ(reply.records[0].data, "httpd._http._tcp.local");
    EXPECT_EQ(reply.records[1].data, "80 kuvobar.local");
    EXPECT_EQ(reply.records[2].data, "path=/");
    EXPECT_EQ(reply.records[3].data, "10.0.4.20");

    Peer legacy(false);
    legacy.ask(query({{"kuvobar.local", 1}}, 0x4242));
    reply = decode(legacy.hear());
    EXPECT_EQ(reply.id, 0x4242);
    ASSERT_EQ(reply.records.size(), 1u);
    EXPECT_EQ(reply.records[0].data, "10.0.4.20");
    // The address record's usual 120 s are capped at 10 for a legacy resolver.
    EXPECT_EQ(reply.records[0].ttl, 10u);
}

TEST_F(MdnsLinkTest, BrokenQueriesGetNoAnswerAndTheNextGoodOneDoes) {
    Peer legacy(false);
    const std::vector<uint8_t> one_question = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> loop = one_question;
    // The label "a" sits at offset 12 and the pointer after it leads back to 12, so following it
    // would never end.
    loop.insert(loop.end(), {1, 'a', 0xc0, 12, 0, 1, 0, 1});
    std::vector<uint8_t> long_label = one_question;
    // 64 is 0x40, which sets one of the two top bits and so is no valid label length.
    long_label.push_back(64);
    long_label.insert(long_label.end(), 64, 'a');
    long_label.insert(long_label.end(), {0, 0, 1, 0, 1});
    // The middle message is the first seven bytes of a twelve-byte header.
    for(const auto& broken : {loop, std::vector<uint8_t>(one_question.begin(), one_question.begin() + 7), long_label}) {
        legacy.ask(broken);
    }
    // The id 7 tells this answer from a reply to a broken query, whose id would be 0. This avoids
    // waiting out a timeout to prove silence.
    legacy.ask(query({{"kuvobar.local", 1}}, 7));
    // The first thing heard is the good query's answer: nothing came for the broken ones.
    const auto reply = decode(legacy.hear());
    EXPECT_EQ(reply.id, 7);
}

// Both copies must match byte for byte. The five records are the address, two PTRs, the SRV and
// the TXT.
TEST_F(MdnsLinkTest, TheAnnouncementIsSentTwiceASecondApart) {
    Peer multicast(true);
    with_core([&] { mdns_resp_announce(ex_); });
    const auto first = multicast.hear();
    const auto heard_first = std::chrono::steady_clock::now();
    const auto second = multicast.hear();
    const auto gap = std::chrono::steady_clock::now() - heard_first;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(decode(first).records.size(), 5u);
    // The gap is measured between arrivals, so 900 ms leaves some room for the first copy being
    // heard late.
    EXPECT_GE(gap, std::chrono::milliseconds(900));
}

} // namespace

int main(int argc, char** argv) {
    return link_test::main_in_namespace("mdns_link_test", argc, argv);
}
