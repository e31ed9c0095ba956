// The command line over TCP, seen from a TCP client: greeting, commands, flow control in both
// directions, exclusive commands across connections, and what a connection leaves behind.

#include "cli_service_fixture.h"

#include "cli_test_support.h"
#include "runtime_fixture.h"

#include <cli_service.h>
#include <cli_socket.h>
#include <network.h>

#include <core/memmgr.h>
#include <core/thread_list.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace cli_test {

uint16_t start_cli_service() {
    static const uint16_t port = [] {
        const uint16_t chosen = free_port();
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

Usage usage() {
    Usage result = {};
    in_thread([&] {
        result.free_heap = memmgr_get_free_heap();
        VexoThreadList* list = vexo_thread_list_alloc();
        vexo_thread_enumerate(list);
        for(size_t i = 0; i < vexo_thread_list_size(list); i++) {
            const std::string name = vexo_thread_list_get_at(list, i)->name;
            if(name == "CliSocketClient" || name == "CliShell" || name == "hold" || name == "flood" ||
               name == "slow_read" || name == "echo") {
                result.threads++;
            }
        }
        vexo_thread_list_free(list);
    });
    return result;
}

void wait_for_no_connections() {
    EXPECT_TRUE(runtime_test::wait_until([] { return usage().threads == 0; }, kWaitMs));
}

} // namespace cli_test

namespace {

using cli_test::TcpClient;

class CliSocketTest : public ::testing::Test {
protected:
    void SetUp() override { port_ = cli_test::start_cli_service(); }
    void TearDown() override { cli_test::wait_for_no_connections(); }

    // A connection that has shown its first prompt.
    std::unique_ptr<TcpClient> connect() {
        auto client = std::make_unique<TcpClient>(port_);
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(client->expect("\r\n>: ")) << client->unread();
        return client;
    }

    // Once the connections of earlier tests are gone.
    static cli_test::Usage settled() {
        cli_test::wait_for_no_connections();
        return cli_test::usage();
    }

    // Waits until every connection is gone and the heap is back where it was.
    static void expect_back_to(const cli_test::Usage& baseline) {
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
    TcpClient client(port_);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.expect("Welcome to KUVO Bar \033[93mU5\033[97m Command Line Interface!\r\n"));
    EXPECT_TRUE(client.expect("Firmware version: "));
    EXPECT_TRUE(client.expect("\r\n>: "));
    client.send("echo hello  there \r");
    EXPECT_TRUE(client.expect("\r\nhello  there\r\n\r\n>: ")) << client.unread();
    client.send("help\r");
    EXPECT_TRUE(client.expect("Available commands:\r\n\033[32m")) << client.unread();
    EXPECT_TRUE(client.expect("echo")) << client.unread();
    client.send("exit\r");
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(CliSocketTest, PastedInputReachesASlowReaderWhole) {
    auto client = connect();
    constexpr int kBytes = 20000;
    std::string paste;
    unsigned long sum = 0;
    for(int i = 0; i < kBytes; i++) {
        paste.push_back(static_cast<char>('a' + i % 26));
        sum += static_cast<unsigned char>(paste.back());
    }
    client->send("slow_read " + std::to_string(kBytes) + "\r");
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
    first->send("\x03");
    EXPECT_TRUE(first->expect("released\r\n>: "));
    second->send("hold\r");
    EXPECT_TRUE(second->expect("holding"));
    second->send("\x03");
    EXPECT_TRUE(second->expect("released"));
}

TEST_F(CliSocketTest, DisconnectingMidCommandLeavesNothingBehind) {
    const cli_test::Usage baseline = settled();
    for(const char* command : {"hold\r", "flood 100000\r", "slow_read 5\r"}) {
        SCOPED_TRACE(command);
        auto client = connect();
        client->send(command);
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
                const std::string word = "c" + std::to_string(c) + "n" + std::to_string(i);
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
    EXPECT_GT(rounds, kClients);
    expect_back_to(baseline);
}

} // namespace
