// The server against clients on loopback: what they send is read to the end, a dual-test header
// gets nothing back, and connections beyond the limit are closed while the others are served.

#include "iperf_server.h"

#include "link_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using link_test::with_core;

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

// True when the server closes `fd` within the time limit (reads give 0 or an error).
bool closed_by_server(int fd, int timeout_ms = 5000) {
    pollfd wait{fd, POLLIN, 0};
    if(poll(&wait, 1, timeout_ms) != 1) {
        return false;
    }
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
}

TEST(IperfServerTest, ReadsEverythingAndAnswersNothing) {
    link_test::start_link(); // for the worker; clients come over loopback
    LwiperfServer* server = nullptr;
    with_core([&] { server = lwiperf_start_tcp_server(0); });
    ASSERT_NE(server, nullptr);
    const uint16_t port = lwiperf_get_port(server);

    // iperf 2's header with the dual-test flag (0x80000000 in the first word), then 8 MB.
    const int client = connect_to(port);
    const uint8_t header[24] = {0x80, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x13, 0x89, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(send(client, header, sizeof header, 0), 24);
    std::vector<uint8_t> block(64 * 1024, 0x5a);
    for(int i = 0; i < 128; ++i) {
        ASSERT_EQ(send(client, block.data(), block.size(), MSG_NOSIGNAL), static_cast<ssize_t>(block.size()));
    }
    // Nothing comes back while the client still sends, and no connection is opened towards it.
    pollfd wait{client, POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 200), 0);
    shutdown(client, SHUT_WR);
    EXPECT_TRUE(closed_by_server(client));
    close(client);

    // Beyond the limit, connections are closed at once; the others stay served.
    std::vector<int> held;
    for(unsigned i = 0; i < LWIPERF_CONNECTIONS_MAX; ++i) {
        held.push_back(connect_to(port));
    }
    const int extra = connect_to(port);
    EXPECT_TRUE(closed_by_server(extra));
    close(extra);
    EXPECT_EQ(send(held[0], block.data(), block.size(), MSG_NOSIGNAL), static_cast<ssize_t>(block.size()));
    for(int fd : held) {
        close(fd);
    }
    with_core([&] { lwiperf_abort(server); });
}

} // namespace

int main(int argc, char** argv) {
    return link_test::main_in_namespace("iperf_server_test", argc, argv);
}
