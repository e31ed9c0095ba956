// An interface's kernel device in lab mode: the TAP "WL" with the interface's MAC and MTU, up and
// down, address and default route set through rtnetlink, and frames both ways. The tests run in a
// child process in a network namespace of its own (root only; skipped otherwise).

#include "lwip_port.h"

#include "capture_netif.h"
#include "dhcp_reply.h"

#include "runtime_fixture.h"

#include <core/semaphore.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using runtime_test::run_in_thread;
using runtime_test::wait_until;

using lwip_test::init_capture_netif;
using lwip_test::sent_frames;

constexpr auto kMac = lwip_test::kCaptureMac;

struct netif g_netif{};

std::string shell(const char* command) {
    std::string out;
    FILE* pipe = popen(command, "r");
    char buffer[512];
    while(pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if(pipe != nullptr) {
        pclose(pipe);
    }
    return out;
}

void core(const std::function<void()>& body) {
    run_in_thread([&] {
        LOCK_TCPIP_CORE();
        body();
        UNLOCK_TCPIP_CORE();
        return 0;
    });
}

ip4_addr_t address(const char* text) {
    ip4_addr_t value{};
    inet_pton(AF_INET, text, &value.addr);
    return value;
}

// An IPv4/UDP frame from 10.0.9.1 to the interface's 10.0.9.2, port 4242.
std::vector<uint8_t> udp_frame(const char* text) {
    const size_t payload = std::strlen(text);
    std::vector<uint8_t> f(kMac.begin(), kMac.end());
    f.insert(f.end(), {0x02, 0, 0, 0, 9, 1, 0x08, 0x00});
    const size_t ip_length = 20 + 8 + payload;
    f.insert(f.end(), {0x45, 0, static_cast<uint8_t>(ip_length >> 8), static_cast<uint8_t>(ip_length), 0, 0, 0x40, 0,
                       64, 17, 0, 0, 10, 0, 9, 1, 10, 0, 9, 2});
    dhcp_test::set_ipv4_checksum(f);
    const size_t udp_length = 8 + payload;
    f.insert(f.end(), {0x10, 0x92, 0x10, 0x92, static_cast<uint8_t>(udp_length >> 8), static_cast<uint8_t>(udp_length), 0, 0});
    f.insert(f.end(), text, text + payload);
    return f;
}

TEST(LwipTapTest, TheKernelDeviceFollowsTheInterface) {
    run_in_thread([] {
        VexoSemaphore* started = vexo_semaphore_alloc(1, 0);
        tcpip_init([](void* s) { vexo_semaphore_release(static_cast<VexoSemaphore*>(s)); }, started);
        vexo_semaphore_acquire(started, VexoWaitForever);
        vexo_semaphore_free(started);
        return 0;
    });
    // An earlier run's address is flushed when the device is attached.
    shell("ip tuntap add dev WL mode tap && ip addr add 10.0.8.8/24 dev WL");
    bool attached = false;
    core([&] {
        netif_add(&g_netif, nullptr, nullptr, nullptr, nullptr, init_capture_netif, tcpip_input);
        attached = netif_attach_kernel_tap(&g_netif);
    });
    ASSERT_TRUE(attached);
    std::string link = shell("ip -o link show WL");
    EXPECT_NE(link.find("mtu 1005"), std::string::npos) << link;
    EXPECT_NE(link.find("02:11:22:33:44:55"), std::string::npos) << link;
    EXPECT_EQ(link.find(",UP"), std::string::npos) << link;
    EXPECT_EQ(shell("ip -o -4 addr show WL"), "");

    core([] {
        netif_set_link_up(&g_netif);
        netif_set_up(&g_netif);
        const ip4_addr_t own = address("10.0.9.2"), mask = address("255.255.255.0"), gateway = address("10.0.9.1");
        netif_set_addr(&g_netif, &own, &mask, &gateway);
    });
    EXPECT_NE(shell("ip -o -4 addr show WL").find("10.0.9.2/24"), std::string::npos);
    EXPECT_NE(shell("ip route").find("default via 10.0.9.1 dev WL"), std::string::npos);

    // From the interface's input into the kernel: a datagram for a socket of this namespace.
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(4242);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    timeval wait{5, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::vector<uint8_t> frame = udp_frame("from the link");
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(frame.size()), PBUF_POOL);
    pbuf_take(p, frame.data(), static_cast<uint16_t>(frame.size()));
    ASSERT_EQ(g_netif.input(p, &g_netif), ERR_OK);
    char received[64] = {};
    EXPECT_EQ(recv(receiver, received, sizeof received, 0), 13);
    EXPECT_STREQ(received, "from the link");
    close(receiver);

    // From the kernel to the link output: a datagram for a neighbour starts with its ARP request.
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in neighbour{};
    neighbour.sin_family = AF_INET;
    neighbour.sin_port = htons(9);
    inet_pton(AF_INET, "10.0.9.77", &neighbour.sin_addr);
    sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&neighbour), sizeof neighbour);
    close(sender);
    EXPECT_TRUE(wait_until([] {
        for(const auto& out : sent_frames()) {
            if(out.size() >= 42 && out[12] == 0x08 && out[13] == 0x06 && out[41] == 77) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_GE(lwip_port_get_stats().frames_from_kernel, 1u);
    EXPECT_GE(lwip_port_get_stats().frames_to_kernel, 1u);

    // Down: no address, no route, the link down; a second attach keeps the device.
    core([&] {
        netif_set_addr(&g_netif, nullptr, nullptr, nullptr);
        netif_set_down(&g_netif);
        attached = netif_attach_kernel_tap(&g_netif);
    });
    EXPECT_TRUE(attached);
    EXPECT_EQ(shell("ip -o -4 addr show WL"), "");
    EXPECT_EQ(shell("ip route").find("dev WL"), std::string::npos);
    EXPECT_EQ(shell("ip -o link show WL").find(",UP"), std::string::npos);
}

} // namespace

// The tests run in a child with a network namespace of its own, so that they touch nothing of
// the machine's. A machine that cannot give one (not root, a container without the right, no TAP
// driver) skips them.
int main(int argc, char** argv) {
    constexpr int kNotPossible = 77;
    constexpr unsigned kChildSeconds = 120;
    if(geteuid() != 0) {
        std::printf("lwip_tap_test: skipped: a network namespace of its own needs root\n");
        return 0;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if(child == 0) {
        alarm(kChildSeconds);
        if(unshare(CLONE_NEWNET) != 0) {
            std::printf("lwip_tap_test: skipped: no network namespace of its own: %s\n", std::strerror(errno));
            std::fflush(nullptr);
            _exit(kNotPossible);
        }
        const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if(tun < 0) {
            std::printf("lwip_tap_test: skipped: no TAP devices (/dev/net/tun: %s)\n", std::strerror(errno));
            std::fflush(nullptr);
            _exit(kNotPossible);
        }
        close(tun);
        std::system("ip link set lo up");
        ::testing::InitGoogleTest(&argc, argv);
        std::fflush(nullptr);
        _exit(RUN_ALL_TESTS());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if(!WIFEXITED(status)) {
        std::printf("lwip_tap_test: the child ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return 1;
    }
    return WEXITSTATUS(status) == kNotPossible ? 0 : WEXITSTATUS(status);
}
