// "netstat" against `ss` as the peer: socket situations the test makes, each of netstat's lines
// checked byte for byte and its queues against what ss shows for the same socket. Built twice: in
// flat mode the sockets are the test process's own among the host's; in lab mode (root) the
// process runs in a network namespace of its own, made before any thread starts, and netstat shows
// every socket in it.

#include "netstat_private.h"
#include "network.h"

#include <capture_netif.h>
#include <cli_test_support.h>
#include <lwip_port.h>
#include <runtime_fixture.h>

#include <core/semaphore.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef NETSTAT_LAB
// The namespace: the process's own, before any thread exists, with its loopback up.
bool enter_lab() {
    // unshare moves only the calling thread; threads created later inherit its namespace, which is
    // why this has to run from a static initialiser. Without root it gives up before touching the
    // environment.
    if(geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = fd >= 0 && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if(fd >= 0) close(fd);
    // Must be set before the first network_get_mode call, which keeps its answer for the life of
    // the process.
    setenv("KORVANE_NETWORK", "lab", 1);
    return up;
}
// Initialised before main; when it is false, SetUp skips each test of the lab build.
const bool g_lab = enter_lab();
constexpr bool kLab = true;
#else
constexpr bool kLab = false;
const bool g_lab = false;
#endif

// The value suits a little-endian host: its bytes in memory are 7F 00 00 01.
constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1 in network order

// Owns one descriptor and closes it on destruction; -1 means it holds none. Moving leaves -1 in
// the source so that the descriptor is closed once, and the declared moves rule out copying. The
// tests keep an Fd alive for as long as its socket has to show in the tables.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
        return *this;
    }
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor can follow an explicit reset without closing a reused
    // number.
    void reset() {
        if(fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Asks the kernel, because the tests mostly bind port 0 or connect without binding and learn the
// chosen port only here. The socket must still be open.
uint16_t local_port(const Fd& fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// With port 0 the kernel picks a free port. Address is in network order and port in host order. A
// failed bind marks the test as failed but still returns the descriptor.
Fd bound(int type, uint32_t address, uint16_t port) {
    Fd fd(socket(AF_INET, type, 0));
    const int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << std::strerror(errno);
    return fd;
}

Fd listener(uint32_t address = kLoopback, uint16_t port = 0) {
    Fd fd = bound(SOCK_STREAM, address, port);
    EXPECT_EQ(listen(fd.get(), 8), 0);
    return fd;
}

// A blocking connect returns once the handshake is complete, and the kernel completes it without
// an accept. One thread can therefore connect to its own listener first and accept afterwards.
Fd connected(uint16_t port) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kLoopback;
    to.sin_port = htons(port);
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << std::strerror(errno);
    return fd;
}

// Takes the oldest connection from the listener's queue, blocking while it is empty; the tests
// connect first.
Fd accepted(const Fd& listening) {
    return Fd(accept(listening.get(), nullptr, nullptr));
}

std::string endpoint(const char* address, uint16_t port) {
    return std::string(address) + ":" + (port == 0 ? std::string("*") : std::to_string(port));
}

// Builds the complete expected line, padding and terminator included. Recv-Q starts at offset 7,
// Send-Q at 14, the local address at 21, the foreign one at 44 and the state at 67, the same
// columns as in kHeading. The widths are minimums: a longer value shifts the rest instead of being
// cut.
std::string tcp_line(unsigned long recv_q, unsigned long send_q, const std::string& local, const std::string& remote,
                     const char* state) {
    char line[160];
    std::snprintf(line, sizeof(line), "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", recv_q, send_q, local.c_str(),
                  remote.c_str(), state);
    return line;
}

// UDP lines have no state, so the erase sequence follows the padded foreign address directly. Both
// queues are fixed at 0, which fits sockets that have received and sent nothing.
std::string udp_line(const std::string& local, const std::string& remote) {
    char line[160];
    std::snprintf(line, sizeof(line), "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", 0ul, 0ul, local.c_str(), remote.c_str());
    return line;
}

// One socket as ss shows it.
struct SsRow {
    std::string netid, state;
    unsigned long recv_q = 0, send_q = 0;
    std::string local, peer;
};

// Takes one snapshot of the TCP and UDP sockets in all states, with numeric ports and no heading.
// The result is empty when the command cannot be started, so callers see a missing row and not a
// separate error.
std::vector<SsRow> ss() {
    std::vector<SsRow> rows;
    FILE* pipe = popen("ss -tuanH 2>/dev/null", "r");
    if(pipe == nullptr) return rows;
    char text[512];
    while(std::fgets(text, sizeof(text), pipe) != nullptr) {
        std::istringstream line(text);
        SsRow row;
        // Splits on white space and keeps the first six fields; a line that lacks one or has no
        // number for a queue is dropped.
        if(line >> row.netid >> row.state >> row.recv_q >> row.send_q >> row.local >> row.peer) rows.push_back(row);
    }
    pclose(pipe);
    return rows;
}

// The row of the socket between these ports (0: any), if ss shows one.
const SsRow* find_ss(const std::vector<SsRow>& rows, const char* netid, uint16_t local, uint16_t peer) {
    // Cuts at the last colon because an IPv6 address has colons of its own: "[::1]:80" gives "80".
    auto port_of = [](const std::string& address) { return address.substr(address.rfind(':') + 1); };
    for(const SsRow& row : rows) {
        if(row.netid == netid && port_of(row.local) == std::to_string(local) &&
           (peer == 0 || port_of(row.peer) == std::to_string(peer))) {
            // Points into `rows`, so the vector must outlive the result and stay unchanged.
            return &row;
        }
    }
    return nullptr;
}

// The shell itself returns a non-zero status when it cannot find the program, so this covers both
// a missing and a failing ss.
bool has_ss() {
    return std::system("ss -V >/dev/null 2>&1") == 0;
}

class NetstatTest : public ::testing::Test {
protected:
    // Runs once before the first test. It repeats the start-up handshake of
    // network_on_system_start, with the semaphore released from the stack's callback, but creates
    // no "network" record. The registry with the one command is then shared by the terminals of
    // all tests.
    static void SetUpTestSuite() {
        cli_test::ensure_loader_stand_in();
        runtime_test::run_in_thread([] {
            VexoSemaphore* started = vexo_semaphore_alloc(1, 0);
            tcpip_init([](void* s) { vexo_semaphore_release(static_cast<VexoSemaphore*>(s)); }, started);
            vexo_semaphore_acquire(started, VexoWaitForever);
            vexo_semaphore_free(started);
            return 0;
        });
        cli_test::in_thread([] {
            registry_ = cli_registry_alloc();
            cli_registry_add_command_ex(registry_, "netstat", CliCommandFlagDefault, netstat_cli_command_entry, nullptr,
                                        2048);
        });
    }

    // A skip returns from here at once and leaves `terminal_` null, which TearDown accepts.
    void SetUp() override {
        if(kLab && !g_lab) GTEST_SKIP() << "lab mode needs root (a network namespace of the test's own)";
        if(!has_ss()) GTEST_SKIP() << "no ss (iproute2)";
        terminal_ = std::make_unique<cli_test::Terminal>(registry_);
        // The first prompt must be out before run() notes the output's size, or run() would take
        // it for the one that ends its command.
        ASSERT_TRUE(terminal_->expect(">: ")) << terminal_->unread();
    }

    void TearDown() override { terminal_.reset(); }

    // What the command printed, up to the next prompt.
    std::string run(const std::string& command) {
        // Output accumulates over the whole test, so only what comes after this point belongs to
        // the command.
        const size_t before = terminal_->output().size();
        terminal_->type(command + "\r");
        EXPECT_TRUE(terminal_->expect(">: ")) << terminal_->unread();
        const std::string output = terminal_->output().substr(before);
        // After the echoed command line, before the line end the shell puts in front of its prompt.
        const size_t start = output.find("\r\n");
        // For "netstat -h\r\n<help>\r\n\r\n>: " the first line end closes the echo and the last
        // match is the shell's own, so the help keeps its final line end. If a mark is missing,
        // the whole text is returned and shows up in the failed comparison.
        const size_t end = output.rfind("\r\n>: ");
        return start == std::string::npos || end == std::string::npos || end < start ? output
                                                                                     : output.substr(start + 2, end - start - 2);
    }

    static CliRegistry* registry_;
    std::unique_ptr<cli_test::Terminal> terminal_;
};

CliRegistry* NetstatTest::registry_ = nullptr;

// The sequence before the line end erases the rest of the terminal's line, so a redraw leaves
// nothing of a longer earlier line.
const std::string kHeading = "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\033[0K\r\n";

// The lines of `output` in order (each with its "\033[0K\r\n").
std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Lines keep their terminator so that they compare directly with tcp_line and udp_line; text
    // after the last line end is left out.
    for(size_t end; (end = output.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(output.substr(start, end + 2 - start));
    }
    return lines;
}

// Sets up every socket first, then takes netstat's output between two ss snapshots, then compares
// line by line. The Fd objects live to the end of the test, so the sockets stay in their states
// while both programs look.
TEST_F(NetstatTest, SocketSituationsAgreeWithSs) {
    // A listener with two connections it has not accepted.
    Fd backlog = listener();
    const uint16_t backlog_port = local_port(backlog);
    // Neither connection is accepted, so both stay in the listener's queue and its Recv-Q is
    // expected to be 2.
    Fd waiting1 = connected(backlog_port);
    Fd waiting2 = connected(backlog_port);

    // An established connection with 1000 bytes its reader has not read.
    Fd unread_listener = listener();
    Fd unread_writer = connected(local_port(unread_listener));
    Fd unread_reader = accepted(unread_listener);
    const std::string thousand(1000, 'u');
    // The bytes stay in the reader's receive queue because the test does not call recv on it.
    ASSERT_EQ(send(unread_writer.get(), thousand.data(), thousand.size(), 0), 1000);

    // A peer that stopped reading while this side wrote up to 1 MiB.
    Fd stuck_listener = listener();
    Fd stuck_peer = connected(local_port(stuck_listener));
    Fd stuck_writer = accepted(stuck_listener);
    // A blocking send would hang the test once the peer's receive buffer and this side's send
    // buffer are full.
    fcntl(stuck_writer.get(), F_SETFL, O_NONBLOCK);
    const std::string chunk(64 * 1024, 's');
    size_t written = 0;
    // Stops at the first refused send or after 1 MiB, which is 16 full chunks of 64 KiB. A send
    // may take only part of a chunk, so the count adds what was really taken; it later bounds
    // Send-Q from above.
    while(written < 1024 * 1024) {
        const ssize_t n = send(stuck_writer.get(), chunk.data(), chunk.size(), 0);
        if(n <= 0) break;
        written += static_cast<size_t>(n);
    }

    // A socket only bound; a UDP socket.
    Fd only_bound = bound(SOCK_STREAM, kLoopback, 0);
    Fd udp = bound(SOCK_DGRAM, kLoopback, 0);

    // Lab: a listener on every address's port 80, and TIME-WAIT after an active close.
    Fd any80;
    Fd closer;
    uint16_t closer_port = 0, closed_port = 0;
    // Flat mode lists only sockets whose inode the process holds open. A socket in TIME-WAIT has
    // lost its descriptor, so only lab mode can show it. The new namespace also leaves port 80
    // free whatever the host runs.
    if(kLab) {
        any80 = listener(INADDR_ANY, 80);
        Fd tw_listener = listener();
        closed_port = local_port(tw_listener);
        closer = connected(closed_port);
        // Read before the reset, since a closed descriptor can no longer be asked for its port.
        closer_port = local_port(closer);
        Fd other_end = accepted(tw_listener);
        closer.reset();
        char byte;
        // A result of 0 means that the closer's FIN has arrived, so the closer was first.
        // `other_end` closes when this block ends, and its FIN takes the closer's side from
        // FIN-WAIT-2 to TIME-WAIT. Closing in the other order would leave TIME-WAIT on the other
        // port.
        ASSERT_EQ(recv(other_end.get(), &byte, 1, 0), 0);
    }

    // Both look at the same moment once the receiver's window is full and the queue stands still.
    std::string output;
    std::vector<SsRow> rows;
    ASSERT_TRUE(runtime_test::wait_until(
        [&] {
            // netstat runs between two ss snapshots. When both show the same non-zero Send-Q, the
            // queue is taken as settled and netstat's figure can be compared exactly; otherwise
            // all three are taken again.
            const std::vector<SsRow> first = ss();
            output = run("netstat");
            rows = ss();
            const SsRow* a = find_ss(first, "tcp", local_port(stuck_writer), local_port(stuck_peer));
            const SsRow* b = find_ss(rows, "tcp", local_port(stuck_writer), local_port(stuck_peer));
            return a != nullptr && b != nullptr && a->send_q == b->send_q && a->send_q > 0;
        },
        20000));
    ASSERT_EQ(output.substr(0, kHeading.size()), kHeading);
    const std::vector<std::string> lines = lines_of(output.substr(kHeading.size()));

    // Looked up again because the pointers in the lambda are gone; `rows` still holds the last
    // snapshot, the one that matched.
    const SsRow* stuck = find_ss(rows, "tcp", local_port(stuck_writer), local_port(stuck_peer));
    ASSERT_NE(stuck, nullptr);
    // One expected line and the key of its ss row. A null `netid` skips the ss comparison, and
    // `peer` 0 accepts any peer.
    struct Situation {
        const char* what;
        const char* netid;
        uint16_t local, peer;
        std::string line;
        bool compare_send_q; // a listener's Send-Q is 0 here, its backlog in ss
    };
    // Both ends of each connection belong to this process and have rows of their own, so the order
    // of local and peer port chooses the end. The unread bytes are expected at the reader; the
    // stuck queue at the writer, with its size taken from ss because it depends on the kernel's
    // buffers.
    std::vector<Situation> situations = {
        {"listener with two waiting", "tcp", backlog_port, 0,
         tcp_line(2, 0, endpoint("127.0.0.1", backlog_port), "*:*", "LISTEN"), false},
        {"1000 bytes unread", "tcp", local_port(unread_reader), local_port(unread_writer),
         tcp_line(1000, 0, endpoint("127.0.0.1", local_port(unread_reader)),
                  endpoint("127.0.0.1", local_port(unread_writer)), "ESTABLISHED"),
         true},
        {"peer stopped reading", "tcp", local_port(stuck_writer), local_port(stuck_peer),
         tcp_line(0, stuck->send_q, endpoint("127.0.0.1", local_port(stuck_writer)),
                  endpoint("127.0.0.1", local_port(stuck_peer)), "ESTABLISHED"),
         true},
        {"only bound", nullptr, local_port(only_bound), 0,
         tcp_line(0, 0, endpoint("127.0.0.1", local_port(only_bound)), "*:*", "CLOSED"), false},
        {"udp", "udp", local_port(udp), 0, udp_line(endpoint("127.0.0.1", local_port(udp)), "*:*"), true},
    };
    if(kLab) {
        situations.push_back({"every address port 80", "tcp", 80, 0, tcp_line(0, 0, "*:80", "*:*", "LISTEN"), false});
        situations.push_back({"time-wait", "tcp", closer_port, closed_port,
                              tcp_line(0, 0, endpoint("127.0.0.1", closer_port), endpoint("127.0.0.1", closed_port),
                                       "TIME-WAIT"),
                              true});
    }
    for(const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        // Compares whole lines, so a wrong width, state or terminator fails just as a wrong number
        // does.
        EXPECT_NE(std::find(lines.begin(), lines.end(), s.line), lines.end()) << output;
        // ss of this iproute2 may not list sockets that are only bound.
        if(s.netid == nullptr) continue;
        const SsRow* row = find_ss(rows, s.netid, s.local, s.peer);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(s.line.find(" " + std::to_string(row->recv_q) + " "), std::string::npos) << row->recv_q;
        if(s.compare_send_q) {
            // Send-Q takes six characters from offset 14: 7 for the protocol, 6 for Recv-Q and a
            // space. ss's number is padded the same way, so 0 becomes "0" and five spaces. Seven
            // digits are compared by their first six.
            EXPECT_EQ(s.line.substr(14, 6), (std::to_string(row->send_q) + "      ").substr(0, 6));
        }
    }
    EXPECT_GT(stuck->send_q, 0u);
    // The queue cannot hold more than the sends accepted; the peer's receive buffer took a part of
    // it.
    EXPECT_LE(stuck->send_q, written);

    // The lists in order: listeners, bound, the rest, TIME-WAIT; then UDP.
    auto rank = [](const std::string& line) {
        // Tested first because UDP lines carry no state. The other tests need the space before the
        // state and the escape after it, so they match the state column alone.
        if(line.rfind("UDP", 0) == 0) return 4;
        if(line.find(" LISTEN\033") != std::string::npos) return 0;
        if(line.find(" CLOSED\033") != std::string::npos) return 1;
        if(line.find(" TIME-WAIT\033") != std::string::npos) return 3;
        return 2;
    };
    // Comparing neighbours is enough to prove the order of the whole list; equal ranks may follow
    // each other, as the order within a group is not checked.
    for(size_t i = 1; i < lines.size(); ++i) EXPECT_LE(rank(lines[i - 1]), rank(lines[i])) << output;
}

#ifndef NETSTAT_LAB
// Two pipes keep parent and child in step: `ready` brings the child's port to the parent, and
// `hold` keeps the child and its listener alive until the parent has looked.
TEST_F(NetstatTest, FlatModeShowsNoSocketOfAnotherProgram) {
    // Another program's listener: a child process that opens it after it has left this one.
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0) {
        close(ready[0]);
        // The child must drop its copy of the write end, or its read on `hold` would not see the
        // end of the pipe when the parent closes its own.
        close(hold[1]);
        // Opened after the fork, so the parent has no descriptor for it and its inode is not among
        // those the parent owns.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = kLoopback;
        bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        listen(fd, 1);
        socklen_t length = sizeof(to);
        getsockname(fd, reinterpret_cast<sockaddr*>(&to), &length);
        const uint16_t port = ntohs(to.sin_port);
        (void)!write(ready[1], &port, sizeof(port));
        // The read blocks until the parent closes `hold`, and the listener stays open meanwhile.
        char byte;
        (void)!read(hold[0], &byte, 1);
        // Ends the child without running exit handlers or flushing buffers copied from the test
        // process.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking.
    close(ready[1]);
    close(hold[0]);
    uint16_t other_port = 0;
    // The child writes its port after listen, so a complete read also tells that its listener is
    // in place.
    ASSERT_EQ(read(ready[0], &other_port, sizeof(other_port)), static_cast<ssize_t>(sizeof(other_port)));
    Fd own = listener();

    const std::string output = run("netstat");
    // The process's own listener has to appear, which rules out that the other is missing only
    // because the table is empty.
    EXPECT_NE(output.find(tcp_line(0, 0, endpoint("127.0.0.1", local_port(own)), "*:*", "LISTEN")), std::string::npos)
        << output;
    // The space after the port ends the match, so that ":4000 " is not found in ":40001 ".
    EXPECT_EQ(output.find(":" + std::to_string(other_port) + " "), std::string::npos) << output;
    // ss still sees the child's listener, so netstat left out a socket that existed.
    EXPECT_NE(find_ss(ss(), "tcp", other_port, 0), nullptr);

    // Closing this end wakes the child; waiting for it first would block both processes.
    close(hold[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
}
#endif

// The two pools with real counters, as a row of numbers.
struct PoolRow {
    unsigned used = 0, total = 0, watermark = 0, errors = 0;
};

// Reads "PBUF_POOL 0 128 40 0" as used 0, total 128, watermark 40 and errors 0. A name that is not
// found gives zeros throughout, so a used count of 0 alone does not prove that the row exists; the
// flood test checks the total as well.
PoolRow pool_row(const std::string& output, const char* name) {
    PoolRow row;
    const size_t at = output.find(std::string(name) + " ");
    if(at != std::string::npos) {
        std::sscanf(output.c_str() + at + std::strlen(name), "%u %u %u %u", &row.used, &row.total, &row.watermark,
                    &row.errors);
    }
    return row;
}

// Holds the stack's worker, queues 40 frames behind it and lets it go. The used counts must return
// to 0 while the watermarks keep the peak.
TEST_F(NetstatTest, AFrameFloodRaisesTheFramePoolsWatermarksAndTheyDrainAfter) {
    // The stack keeps a pointer to the interface after the test, so it is static; `added` prevents
    // a second netif_add when the test is repeated in one process.
    static struct netif flood_netif {};
    static bool added = false;
    if(!added) {
        runtime_test::run_in_thread([] {
            LOCK_TCPIP_CORE();
            // The interface's input is tcpip_input, which hands frames to the worker by message,
            // so each waiting frame occupies both a buffer and an input message.
            netif_add(&flood_netif, nullptr, nullptr, nullptr, nullptr, lwip_test::init_capture_netif, tcpip_input);
            UNLOCK_TCPIP_CORE();
            return 0;
        });
        added = true;
    }
    // The worker held by a callback while a bounded burst of frames arrives.
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    // The callback takes a single context pointer, so both flags travel as a pair.
    std::pair<std::atomic<bool>*, std::atomic<bool>*> flags{&release, &holding};
    runtime_test::run_in_thread([&] {
        // Runs on the worker itself; while it sleeps in its loop, no queued frame is processed.
        tcpip_callback(
            [](void* context) {
                auto* held = static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(context);
                *held->second = true;
                while(!*held->first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            &flags);
        return 0;
    });
    // Frames sent before the worker is held could be consumed at once, and the peak would stay
    // below the number sent.
    ASSERT_TRUE(runtime_test::wait_until([&] { return holding.load(); }));
    // Below the pools' total of 128, so that no allocation should fail and the error counts can be
    // expected to be 0.
    constexpr unsigned kFrames = 40;
    const std::vector<uint8_t> frame(60, 0x42);
    for(unsigned i = 0; i < kFrames; ++i) {
        pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(frame.size()), PBUF_POOL);
        ASSERT_NE(p, nullptr);
        pbuf_take(p, frame.data(), static_cast<uint16_t>(frame.size()));
        // Accepted input passes the buffer to the stack, so it is not freed here.
        ASSERT_EQ(flood_netif.input(p, &flood_netif), ERR_OK);
    }
    release = true;
    std::string output;
    ASSERT_TRUE(runtime_test::wait_until([&] {
        output = run("netstat -s");
        // Draining takes the worker some time after the release, so the command is repeated until
        // both pools are empty; the last output is the one checked below.
        return pool_row(output, "PBUF_POOL").used == 0 && pool_row(output, "TCPIP_MSG_INPKT").used == 0;
    }));
    for(const char* name : {"PBUF_POOL", "TCPIP_MSG_INPKT"}) {
        SCOPED_TRACE(name);
        const PoolRow row = pool_row(output, name);
        EXPECT_EQ(row.total, 128u);
        // At least, not exactly, 40: other traffic may have raised the peak further.
        EXPECT_GE(row.watermark, kFrames) << output;
        EXPECT_EQ(row.errors, 0u);
    }
}

TEST_F(NetstatTest, OptionsAndHelp) {
    // Expected both after -h and after the line that names an unknown argument.
    const std::string help = "Usage: netstat [options]\r\n"
                             "Print network stack state.\r\n"
                             "Options:\r\n"
                             "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
                             "  -s, --stats         Show lwIP buffer statistics\r\n"
                             "  -h, --help          Show this help message\r\n";
    const struct {
        const char* command;
        std::string expected;
    } cases[] = {
        {"netstat -x", "Unknown argument: -x\r\n" + help},
        {"netstat -s -x -c", "Unknown argument: -x\r\n" + help},
        {"netstat -h", help},
        {"netstat --help", help},
        {"netstat -c --help", help},
    };
    // Exact equality also shows that no table is printed: an unknown argument stops the command
    // even after a valid -s, and --help wins over an earlier -c.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), c.expected);
    }
}

// Fixes the order, names and totals of the pool table, for both spellings of the option. Used
// counts vary with the process, so they are checked only against the other columns.
TEST_F(NetstatTest, StatsListTheFifteenPoolsWithTheirTotals) {
    Fd own = listener();
    Fd udp = bound(SOCK_DGRAM, kLoopback, 0);
    for(const char* command : {"netstat -s", "netstat --stats"}) {
        SCOPED_TRACE(command);
        const std::string output = run(command);
        const std::vector<std::string> lines = lines_of(output);
        // The heading and one line for each of the 15 pools.
        ASSERT_EQ(lines.size(), 16u) << output;
        EXPECT_EQ(lines[0], "Pool                   Used  Total Watermark Errors  %Util\033[0K\r\n");
        const struct {
            const char* name;
            unsigned total;
        } pools[] = {{"RAW_PCB", 8},        {"UDP_PCB", 32},      {"TCP_PCB", 64},          {"TCP_PCB_LISTEN", 16},
                     {"TCP_SEG", 256},      {"REASSDATA", 32},    {"NETBUF", 128},          {"NETCONN", 64},
                     {"TCPIP_MSG_API", 128}, {"TCPIP_MSG_INPKT", 128}, {"ARP_QUEUE", 60},   {"IGMP_GROUP", 16},
                     {"SYS_TIMEOUT", 23},   {"PBUF_REF/ROM", 128}, {"PBUF_POOL", 128}};
        for(size_t i = 0; i < 15; ++i) {
            char name[32];
            unsigned used = 0, total = 0, watermark = 0, errors = 0, util = 0;
            ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "%31s %u %u %u %u %u", name, &used, &total, &watermark, &errors,
                                  &util),
                      6)
                << lines[i + 1];
            EXPECT_STREQ(name, pools[i].name);
            EXPECT_EQ(total, pools[i].total) << name;
            EXPECT_GE(watermark, used) << name;
            // The percentage is cut, not rounded: 1 used of 16 gives 6.
            EXPECT_EQ(util, used * 100 / total) << name;
            // This test's own listener and UDP socket are among them.
            if(std::string(name) == "TCP_PCB_LISTEN" || std::string(name) == "UDP_PCB") {
                EXPECT_GE(used, 1u) << name;
            }
        }
    }
}

// Ends the continuous mode in both ways, first by a key and then by the closed connection, using
// the same terminal.
TEST_F(NetstatTest, ContinuousRedrawsEverySecondUntilCtrlCOrAClosedConnection) {
    const size_t before = terminal_->output().size();
    terminal_->type("netstat -s -c\r");
    ASSERT_TRUE(terminal_->expect("PBUF_POOL"));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::string seen = terminal_->output().substr(before);
    size_t homes = 0;
    // Each screen starts by moving the cursor to the top left corner, so counting that sequence
    // counts the redraws, the first one included.
    for(size_t at = seen.find("\033[1;1H"); at != std::string::npos; at = seen.find("\033[1;1H", at + 1)) ++homes;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // About one a second: a loaded machine may lose one, never gain many.
    EXPECT_GE(homes, 2u) << seen;
    // After 3000 ms the limit is 3 + 2 = 5; it uses the measured time, so a sleep that overruns
    // raises it too.
    EXPECT_LE(homes, static_cast<size_t>(elapsed.count() / 1000 + 2)) << seen;
    // Erases everything below the cursor, so lines of a longer earlier screen do not remain.
    EXPECT_NE(seen.find("\033[0J"), std::string::npos);
    // The byte that Ctrl-C sends; the prompt after it shows that the command has ended and the
    // shell is back.
    terminal_->type("\x03");
    ASSERT_TRUE(terminal_->expect(">: ")) << terminal_->unread();

    // A connection that closes ends it as well: the shell then ends.
    terminal_->type("netstat -c\r");
    // Waits for the table's heading, so that the connection closes while the command is running
    // and not before it starts.
    ASSERT_TRUE(terminal_->expect("Foreign Address"));
    terminal_->hang_up();
}

} // namespace
