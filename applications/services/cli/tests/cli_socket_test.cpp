// The command line over TCP, seen from a TCP client: greeting, commands, flow control in both
// directions, exclusive commands across connections, and what a connection leaves behind.

#include "cli_service_fixture.h"

#include "cli_test_support.h"
#include "runtime_fixture.h"

#include <cli_service.h>
#include <cli_socket.h>
#include <network.h>

#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread_list.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace cli_test {

// The initialiser of the static runs on the first call, and the language makes concurrent callers
// wait for it. Later calls return the stored port and start nothing.
uint16_t start_cli_service() {
    static const uint16_t port = [] {
        const uint16_t chosen = free_port();
        // Set before the hooks run, because cli_socket_on_system_start takes its port from this
        // variable. The last argument replaces a value inherited from the environment.
        setenv("KORVANE_CLI_PORT", std::to_string(chosen).c_str(), 1);
        start_board();
        ensure_loader_stand_in();
        in_thread([] {
            network_on_system_start();
            cli_on_system_start();
            cli_socket_on_system_start();
        });
        return chosen;
    }();
    return port;
}

// Measures from inside a runtime thread. That thread exists in every sample, so two samples can be
// compared.
Usage usage() {
    Usage result = {};
    in_thread([&] {
        // Read before the thread list is allocated, so that the list does not lower the figure.
        result.free_heap = memmgr_get_free_heap();
        VexoThreadList* list = vexo_thread_list_alloc();
        vexo_thread_enumerate(list);
        for(size_t i = 0; i < vexo_thread_list_size(list); i++) {
            const std::string name = vexo_thread_list_get_at(list, i)->name;
            // Matched by exact name, so the runtime's other threads do not count. A test command
            // missing from this list would not be waited for by wait_for_no_connections.
            if(name == "CliSocketClient" || name == "CliShell" || name == "hold" || name == "flood" ||
               name == "slow_read" || name == "echo") {
                result.threads++;
            }
        }
        vexo_thread_list_free(list);
    });
    return result;
}

// Polls usage() until the count is zero. A timeout fails the expectation but does not end the
// test.
void wait_for_no_connections() {
    EXPECT_TRUE(runtime_test::wait_until([] { return usage().threads == 0; }, kWaitMs));
}

} // namespace cli_test

namespace {

using cli_test::TcpClient;

// The service is shared by the whole process, so the tests must not overlap: TearDown waits until
// the threads of this test's sessions are gone before the next test runs.
class CliSocketTest : public ::testing::Test {
protected:
    void SetUp() override { port_ = cli_test::start_cli_service(); }
    void TearDown() override { cli_test::wait_for_no_connections(); }

    // A connection that has shown its first prompt.
    std::unique_ptr<TcpClient> connect() {
        auto client = std::make_unique<TcpClient>(port_);
        EXPECT_TRUE(client->connected());
        // Consumes the greeting along with the prompt, so that a later expect sees what commands
        // print. These checks do not abort: after a failure the caller still gets a client,
        // possibly a closed one.
        EXPECT_TRUE(client->expect("\r\n>: ")) << client->unread();
        return client;
    }

    // Once the connections of earlier tests are gone.
    static cli_test::Usage settled() {
        // A session still ending would hold heap and make the baseline too low, and a later
        // comparison would then never match.
        cli_test::wait_for_no_connections();
        return cli_test::usage();
    }

    // Waits until every connection is gone and the heap is back where it was.
    static void expect_back_to(const cli_test::Usage& baseline) {
        // Threads and heap must match within one sample, and the heap to the byte. Memory is given
        // back some time after a connection closes, hence the polling. The failure text takes new
        // samples, which can differ from the last one compared.
        EXPECT_TRUE(runtime_test::wait_until([&] {
            const cli_test::Usage now = cli_test::usage();
            return now.threads == baseline.threads && now.free_heap == baseline.free_heap;
        }, cli_test::kWaitMs))
            << "threads " << cli_test::usage().threads << " (was " << baseline.threads << "), free heap "
            << cli_test::usage().free_heap << " (was " << baseline.free_heap << ")";
    }

    uint16_t port_ = 0;
};

TEST_F(CliSocketTest, GreetingAndCommands) {
    // Made directly, not with connect(), which would consume the greeting examined here.
    TcpClient client(port_);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.expect("Welcome to KUVO Bar \033[93mU5\033[97m Command Line Interface!\r\n"));
    std::string version;
    EXPECT_TRUE(client.expect("Firmware version: "));
    // Stores what stands between "Firmware version: " and " built on ".
    EXPECT_TRUE(client.expect(" built on ", &version));
    // Branch, version and commit, each a word: no empty version between them.
    const size_t first_space = version.find(' ');
    // With "dev 1.0 (abc)" the spaces are at 3 and 7. An empty version, "dev  (abc)", gives 3 and
    // 4, and the check for greater than 3 + 1 fails. Without any space, npos + 1 wraps to 0, the
    // second search finds nothing either, and the assertion stops the test.
    const size_t second_space = version.find(' ', first_space + 1);
    ASSERT_NE(second_space, std::string::npos) << version;
    EXPECT_GT(second_space, first_space + 1) << version;
    EXPECT_EQ(version.compare(second_space, 2, " ("), 0) << version;
    EXPECT_TRUE(client.expect("\r\n>: "));
    client.send("echo hello  there \r");
    // The two inner spaces must survive and the trailing one must go: the line end follows "there"
    // directly.
    EXPECT_TRUE(client.expect("\r\nhello  there\r\n\r\n>: ")) << client.unread();
    client.send("help\r");
    EXPECT_TRUE(client.expect("Available commands:\r\n\033[32m")) << client.unread();
    EXPECT_TRUE(client.expect("echo")) << client.unread();
    client.send("exit\r");
    EXPECT_TRUE(client.wait_closed());
}

// The reader pauses 20 ms after every 1000 bytes, 20 times for 20000, so the paste arrives faster
// than it is read and has to be held back without loss. The sum reveals a lost or changed byte,
// though not a swapped pair.
TEST_F(CliSocketTest, PastedInputReachesASlowReaderWhole) {
    auto client = connect();
    constexpr int kBytes = 20000;
    std::string paste;
    unsigned long sum = 0;
    for(int i = 0; i < kBytes; i++) {
        // Lower-case letters only, so the paste holds no Ctrl+C or line end.
        paste.push_back(static_cast<char>('a' + i % 26));
        sum += static_cast<unsigned char>(paste.back());
    }
    client->send("slow_read " + std::to_string(kBytes) + "\r");
    // The command prints this before its first read, so the paste goes to the command and not to
    // the shell's line.
    ASSERT_TRUE(client->expect("reading 20000\r\n"));
    client->send(paste);
    EXPECT_TRUE(client->expect("got 20000 sum " + std::to_string(sum), 30000)) << client->unread();
}

TEST_F(CliSocketTest, LongOutputReachesASlowClientWholeAndInOrder) {
    auto client = connect();
    constexpr int kLines = 2000; // 128000 bytes, many times the pipe
    client->send("flood " + std::to_string(kLines) + "\r");
    for(int i = 0; i < kLines; i += 97) {
        char line[32];
        std::snprintf(line, sizeof(line), "line %06d ", i);
        // The six samples below 500 are read slowly, with a pause before each small read, so that
        // output backs up on the server. The rest is read at full speed.
        ASSERT_TRUE(client->expect(line, 30000, i < 500 ? 5 : 0)) << "missing " << line;
    }
    EXPECT_TRUE(client->expect("line 001999 ")) << client->unread().substr(0, 200);
    EXPECT_TRUE(client->expect("\r\n>: "));
}

TEST_F(CliSocketTest, ExclusiveCommandRefusedInASecondConnection) {
    auto first = connect();
    auto second = connect();
    first->send("hold\r");
    ASSERT_TRUE(first->expect("holding"));
    second->send("hold\r");
    EXPECT_TRUE(second->expect(
        "\033[31mcommand `hold` can only be run once, try closing other instances of the CLI shell\033[0m"))
        << second->unread();
    // Ctrl+C, the byte 0x03, which the command looks for while it holds.
    first->send("\x03");
    // Waiting for the prompt, not just for "released", makes sure the command has ended before the
    // second connection tries again.
    EXPECT_TRUE(first->expect("released\r\n>: "));
    second->send("hold\r");
    EXPECT_TRUE(second->expect("holding"));
    second->send("\x03");
    EXPECT_TRUE(second->expect("released"));
}

TEST_F(CliSocketTest, DisconnectingMidCommandLeavesNothingBehind) {
    const cli_test::Usage baseline = settled();
    // Three states to be cut off in: waiting for Ctrl+C, writing output, and waiting for five
    // bytes of input that never come.
    for(const char* command : {"hold\r", "flood 100000\r", "slow_read 5\r"}) {
        SCOPED_TRACE(command);
        auto client = connect();
        client->send(command);
        // The result is ignored on purpose: this gives the command time to get going before the
        // connection drops.
        client->expect(std::string(command).substr(0, 4));
        client->close();
        expect_back_to(baseline);
    }
}

// Many connections at once, each running commands in a loop: every answer arrives, and nothing
// stays behind.
TEST_F(CliSocketTest, ManyClientsAtOnce) {
    const cli_test::Usage baseline = settled();
    constexpr int kClients = 16;
    constexpr auto kDuration = std::chrono::seconds(3);
    // The client threads count failures in atomics, and the main thread checks them after the
    // join.
    std::atomic<int> failures{0};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for(int c = 0; c < kClients; c++) {
        threads.emplace_back([&, c] {
            TcpClient client(port_);
            if(!client.expect("\r\n>: ")) {
                failures++;
                return;
            }
            const auto end = std::chrono::steady_clock::now() + kDuration;
            for(int i = 0; std::chrono::steady_clock::now() < end; i++) {
                // Different for each client and round, such as "c3n12", so an answer meant for
                // another session or an earlier round does not match.
                const std::string word = "c" + std::to_string(c) + "n" + std::to_string(i);
                // Both commands leave in one send, so the second arrives while the first may still
                // be running. Its last line is number 49.
                client.send("echo " + word + "\rflood 50\r");
                if(!client.expect(word + "\r\n") || !client.expect("line 000049 ")) {
                    failures++;
                    return;
                }
                rounds++;
            }
        });
    }
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // More rounds than clients, so that a run in which hardly anything was answered does not pass.
    EXPECT_GT(rounds, kClients);
    expect_back_to(baseline);
}

// A client that sends its commands and then shuts its sending side (nc -N, nc -q): what it sent
// still runs, its whole output comes back, then the connection closes.
TEST_F(CliSocketTest, AHalfClosedConnectionGetsEveryAnswerThenCloses) {
    const cli_test::Usage baseline = settled();
    // In the slow_read case five bytes are wanted and three come: the end of input stops the loop,
    // and 97 + 98 + 99 gives the sum 294.
    const struct {
        const char* name;
        std::string sent;
        std::vector<std::string> answers;
    } cases[] = {
        {"help", "help\r", {"Available commands:", "Find out more: README.md#the-command-line"}},
        {"two commands", "echo one\recho two\r", {"\r\none\r\n", "\r\ntwo\r\n"}},
        {"an unfinished line does not run", "echo three\recho four", {"\r\nthree\r\n"}},
        {"a command reading its input gets what came", "slow_read 5\rabc", {"reading 5\r\n", "got 3 sum 294"}},
        {"a command that runs until told ends with the input", "hold\r", {"holding\r\n", "released"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        client->send(c.sent);
        // Sent before any answer is read, so the end of input can reach the server while commands
        // are still waiting to run.
        client->finish_sending();
        for(const std::string& answer : c.answers) EXPECT_TRUE(client->expect(answer)) << client->unread();
        EXPECT_TRUE(client->wait_closed());
        // Matters for the unfinished line: "echo four" had no "\r", so its answer must not appear
        // after the last match.
        EXPECT_EQ(client->unread().find("\r\nfour\r\n"), std::string::npos);
        expect_back_to(baseline);
    }
}

// Sessions are bounded: one more is told so in one line and closed, and it leaves nothing behind.
TEST_F(CliSocketTest, ConnectionsBeyondTheSessionLimitAreRefused) {
    const cli_test::Usage baseline = settled();
    // Must equal the server's own limit: with fewer the next client would be let in, with more
    // connect() would fail.
    constexpr int kSessions = 16;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for(int i = 0; i < kSessions; i++) clients.push_back(connect());
    // Repeated to show that a refused connection does not use up or free a place.
    for(int i = 0; i < 3; i++) {
        TcpClient refused(port_);
        EXPECT_TRUE(refused.expect("Too many command-line sessions, try again later\r\n")) << refused.unread();
        EXPECT_TRUE(refused.wait_closed());
        EXPECT_EQ(refused.unread(), "");
    }
    // A session that ends makes room for the next.
    clients.front()->send("exit\r");
    EXPECT_TRUE(clients.front()->wait_closed());
    // The place may become free slightly after the client sees the close, so new connections are
    // tried until one gets a prompt.
    EXPECT_TRUE(runtime_test::wait_until([&] {
        TcpClient next(port_);
        return next.expect("\r\n>: ", 2000);
    }, cli_test::kWaitMs));
    clients.clear();
    expect_back_to(baseline);
}

// The server's end of a connection: the socket in this process whose peer is `client`.
int server_socket_of(const TcpClient& client) {
    for(const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer = {};
        socklen_t length = sizeof(peer);
        if(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
           ntohs(peer.sin_port) == client.local_port()) {
            return fd;
        }
    }
    return -1;
}

// Answers are small writes: held back for the peer's acknowledgement they would come about 40 ms
// late.
TEST_F(CliSocketTest, SessionsSendAtOnce) {
    auto client = connect();
    const int fd = server_socket_of(*client);
    ASSERT_GE(fd, 0);
    int nodelay = 0;
    socklen_t length = sizeof(nodelay);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);
}

// Guards g_log, which is written by whichever thread logs and read by the test.
std::mutex g_log_mutex;
std::string g_log;

void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// A mistyped port must not turn into another port: the command line stays off, and says why.
TEST_F(CliSocketTest, APortThatIsNoPortLeavesTheCommandLineOff) {
    // Copied, because the setenv calls below may invalidate the pointer getenv returns.
    const std::string configured = std::getenv("KORVANE_CLI_PORT");
    const VexoLogHandler handler = {capture_log, nullptr};
    // No number, a number with a tail, and values outside 1 to 65535. Cut to 16 bits, 65536 would
    // become 0 and -1 would become 65535, a valid port.
    for(const char* value : {"abc", "23x", "0", "65536", "-1"}) {
        SCOPED_TRACE(value);
        {
            // The inner block releases the mutex before the hook runs: capture_log takes the same
            // mutex and would block on it.
            std::lock_guard<std::mutex> lock(g_log_mutex);
            g_log.clear();
        }
        setenv("KORVANE_CLI_PORT", value, 1);
        cli_test::in_thread([&] {
            vexo_log_add_handler(handler);
            cli_socket_on_system_start();
            vexo_log_remove_handler(handler);
        });
        std::lock_guard<std::mutex> lock(g_log_mutex);
        EXPECT_NE(g_log.find("KORVANE_CLI_PORT=\"" + std::string(value) + "\" is not a port (1 to 65535): no command line over TCP"),
                  std::string::npos) << g_log;
        // Neither success nor a failed listen may be logged: the value has to be rejected before a
        // socket is tried.
        EXPECT_EQ(g_log.find("Started"), std::string::npos) << g_log;
        EXPECT_EQ(g_log.find("Cannot listen"), std::string::npos) << g_log;
    }
    // Puts back the port chosen by start_cli_service, which does not set it a second time.
    setenv("KORVANE_CLI_PORT", configured.c_str(), 1);
}

} // namespace
