/*
 * Runs a test program in a forked child with its own network namespace, and gives the tests the
 * stack's interface on one end of a veth pair and raw frames on the other. main_in_namespace has
 * to come first, because it creates the devices that start_link waits for and PacketSocket binds
 * to. start_link brings the stack up once per process and then only changes the interface's state,
 * reaching the stack through with_core. Failures in start_link and PacketSocket are recorded as
 * gtest expectations, which do not stop the test.
 */
#include "link_test.h"

#include "runtime_fixture.h"

#include <core/semaphore.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace link_test {
namespace {

struct netif g_ex{};
bool g_started = false;

// Does nothing with the frame and returns ERR_OK, so the stack takes it as sent.
err_t no_output(struct netif*, struct pbuf*) {
    return ERR_OK;
}

// Called back by netif_add. The name is two characters without a terminator and has to match the
// "EX" device made in main_in_namespace.
err_t init_ex(struct netif* interface) {
    interface->name[0] = 'E';
    interface->name[1] = 'X';
    interface->mtu = 1500;
    interface->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    interface->linkoutput = no_output;
    interface->hwaddr_len = 6;
    std::memcpy(interface->hwaddr, kDeviceMac.data(), 6);
    return ERR_OK;
}

} // namespace

// The namespace belongs to the child and goes away with it; the parent only translates the result.
// 77 is the child's code for a skip and becomes 0, while any other exit status, such as 1 for
// failed tests, is passed on.
int main_in_namespace(const char* name, int argc, char** argv) {
    constexpr int kNotPossible = 77;
    constexpr unsigned kChildSeconds = 300;
    if(geteuid() != 0) {
        std::printf("%s: skipped: a network namespace of its own needs root\n", name);
        return 0;
    }
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if(child == 0) {
        // A hung test is killed by SIGALRM after 300 seconds. That is no normal exit, so the
        // parent's waitpid returns and it reports the signal and gives 1.
        alarm(kChildSeconds);
        if(unshare(CLONE_NEWNET) != 0) {
            std::printf("%s: skipped: no network namespace of its own: %s\n", name, std::strerror(errno));
            // _exit does not flush stdio, so without this the reason for the skip could be lost
            // when the output is a pipe.
            std::fflush(nullptr);
            _exit(kNotPossible);
        }
        if(std::system("ip link set lo up && ip link add EX type veth peer name usb0 && ip link set usb0 up") != 0) {
            std::printf("%s: skipped: no veth pair here\n", name);
            std::fflush(nullptr);
            _exit(kNotPossible);
        }
        // Both ends live in this one namespace: each must take packets whose source is the
        // other's (local) address, as two separate hosts would.
        std::system("sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv4.conf.all.rp_filter=0 "
                    "net.ipv4.conf.all.accept_local=1 net.ipv4.conf.EX.accept_local=1 net.ipv4.conf.usb0.accept_local=1 "
                    "net.ipv4.conf.EX.rp_filter=0 net.ipv4.conf.usb0.rp_filter=0");
        ::testing::InitGoogleTest(&argc, argv);
        std::fflush(nullptr);
        _exit(RUN_ALL_TESTS());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if(!WIFEXITED(status)) {
        std::printf("%s: the child ended by signal %d\n", name, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return 1;
    }
    return WEXITSTATUS(status) == kNotPossible ? 0 : WEXITSTATUS(status);
}

// Only the first call starts the worker and adds the interface. Later calls repeat the steps
// below, so a test can move "EX" to another address.
netif* start_link(const char* text, const char* mask_text) {
    if(!g_started) {
        g_started = true;
        runtime_test::run_in_thread([] {
            // The semaphore starts empty and is released by the callback given to tcpip_init, so
            // this thread goes on only once the stack has initialised. with_core, called next,
            // relies on that.
            VexoSemaphore* started = vexo_semaphore_alloc(1, 0);
            tcpip_init([](void* s) { vexo_semaphore_release(static_cast<VexoSemaphore*>(s)); }, started);
            vexo_semaphore_acquire(started, VexoWaitForever);
            vexo_semaphore_free(started);
            return 0;
        });
        with_core([] {
            netif_add(&g_ex, nullptr, nullptr, nullptr, nullptr, init_ex, tcpip_input);
            EXPECT_TRUE(netif_attach_kernel_link(&g_ex));
        });
    }
    const ip4_addr_t own{address(text)}, mask{address(mask_text)};
    with_core([&] {
        netif_set_link_up(&g_ex);
        netif_set_up(&g_ex);
        netif_set_addr(&g_ex, &own, &mask, nullptr);
    });
    // The kernel passes frames over the pair only once its link watch has seen both ends up,
    // which a loaded machine may take a second or more to do: a first frame sent before that is
    // dropped, and a client that does not retry would wait out its whole timeout.
    // (IFF_RUNNING follows the link watch's view; /sys would show another namespace's devices.)
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Each end has its own 10 second limit and is polled every 10 ms. A failed ioctl counts as not
    // running and is tried again.
    for(const char* end : {"EX", "usb0"}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool running = false;
        while(!running && std::chrono::steady_clock::now() < deadline) {
            ifreq request{};
            std::strncpy(request.ifr_name, end, IFNAMSIZ - 1);
            running = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
            if(!running) {
                usleep(10000);
            }
        }
        EXPECT_TRUE(running) << end << " did not come up";
    }
    close(probe);
    return &g_ex;
}

// The unlock is a plain statement: a `body` that throws would leave the core lock held. A failed
// ASSERT in it merely returns from the body.
void with_core(const std::function<void()>& body) {
    runtime_test::run_in_thread([&] {
        LOCK_TCPIP_CORE();
        body();
        UNLOCK_TCPIP_CORE();
        return 0;
    });
}

uint32_t address(const char* text) {
    uint32_t value = 0;
    inet_pton(AF_INET, text, &value);
    return value;
}

// If the command cannot be started the result is empty, and its exit status is not reported.
// Output lines longer than 511 characters arrive in pieces and are joined again by the appends.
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

PacketSocket::PacketSocket(const char* device) {
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    index_ = static_cast<int>(if_nametoindex(device));
    sockaddr_ll bound{};
    bound.sll_family = AF_PACKET;
    bound.sll_protocol = htons(ETH_P_ALL);
    bound.sll_ifindex = index_;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0) << std::strerror(errno);
}

PacketSocket::~PacketSocket() {
    close(fd_);
}

// `frame` is a whole Ethernet frame, header included, and must hold at least 6 bytes: the
// destination address is copied from its start without a check.
void PacketSocket::send(std::span<const uint8_t> frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index_;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame.data(), 6);
    EXPECT_EQ(sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(frame.size()))
        << std::strerror(errno);
}

// Frames that `accept` refuses are consumed and lost to later calls. The deadline is fixed at the
// start, so unwanted traffic does not prolong the wait: with 5000 ms allowed and a refused frame
// after 1200, the next poll waits at most 3800.
std::optional<std::vector<uint8_t>> PacketSocket::receive(const std::function<bool(std::span<const uint8_t>)>& accept,
                                                          int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> frame(2048);
    for(;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must be tested before poll, which takes a negative timeout as no limit at all.
        if(left.count() <= 0) {
            return std::nullopt;
        }
        pollfd wait{fd_, POLLIN, 0};
        if(poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        sockaddr_ll from{};
        socklen_t from_size = sizeof from;
        const ssize_t got = recvfrom(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        // Only what arrives on the device, not what this socket sent.
        if(got <= 0 || from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        std::span<const uint8_t> seen(frame.data(), static_cast<size_t>(got));
        if(accept(seen)) {
            return std::vector<uint8_t>(seen.begin(), seen.end());
        }
    }
}

} // namespace link_test
