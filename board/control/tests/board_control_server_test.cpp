/*
 * Tests the control socket end to end over real Unix sockets, with the client and the server's
 * side mostly sharing one thread. The fixture listens in a fresh temporary folder; a test
 * connects, then serve_once or serve_until polls the server's descriptors and hands the results
 * back, without which no request is read or answered. Handlers count their calls in the fixture,
 * so a test can tell how many requests ran as well as what came back.
 */
#include "board_control_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A reply far larger than its request, as "help" is.
bool big_reply(const cJSON*, cJSON* reply, void* context) {
    ++*static_cast<int*>(context);
    cJSON_AddStringToObject(reply, "text", std::string(4000, 'x').c_str());
    return true;
}

bool count_calls(const cJSON*, cJSON* reply, void* context) {
    cJSON_AddNumberToObject(reply, "n", ++*static_cast<int*>(context));
    return true;
}

class BoardControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/board_control_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/control.sock";
        control_ = board_control_alloc();
        const BoardControlCommand count{"count", "", "counts", count_calls, &calls_};
        board_control_add_command(control_, &count);
        const BoardControlCommand big{"big", "", "", big_reply, &big_calls_};
        board_control_add_command(control_, &big);
        server_ = board_control_server_alloc(control_, path_.c_str());
        ASSERT_NE(server_, nullptr);
    }

    void TearDown() override {
        // The server goes first because it feeds request lines to control_. Freeing it also
        // removes the socket file, without which rmdir would find the folder not empty.
        board_control_server_free(server_);
        board_control_free(control_);
        rmdir(folder_.c_str());
    }

    // connect returns once the kernel has queued the connection on the listening socket, so one
    // thread can connect first and let the server accept later.
    int connect_client() {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    void serve_once(int timeout_ms) {
        pollfd fds[1 + BOARD_CONTROL_MAX_CLIENTS];
        const size_t n = board_control_server_poll_fds(server_, fds, std::size(fds));
        poll(fds, n, timeout_ms);
        board_control_server_handle(server_, fds, n);
    }

    // Runs the server's side until `fd` has received `lines` lines or 10 s passed.
    std::string serve_until(int fd, int lines) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fds[1 + BOARD_CONTROL_MAX_CLIENTS];
            const size_t n = board_control_server_poll_fds(server_, fds, std::size(fds));
            poll(fds, n, 20);
            board_control_server_handle(server_, fds, n);
            char buffer[4096];
            // Must not block: the server runs on this same thread and could not produce the
            // awaited reply.
            const ssize_t r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r > 0) {
                got.append(buffer, static_cast<size_t>(r));
            }
            int seen = 0;
            for (char c : got) {
                seen += c == '\n';
            }
            if (seen >= lines || r == 0) {
                break;
            }
        }
        return got;
    }

    std::string folder_;
    std::string path_;
    BoardControl* control_ = nullptr;
    BoardControlServer* server_ = nullptr;
    int calls_ = 0;
    int big_calls_ = 0;
};

TEST_F(BoardControlServerTest, AnswersEachLineOfAClientInOrder) {
    const int fd = connect_client();
    // The first line ends in CR LF and the second is empty: the CR must not spoil the JSON, and
    // the empty line gets no reply, so four lines yield three replies.
    const std::string requests = "{\"cmd\":\"count\"}\r\n\n{\"cmd\":\"count\"}\n{\"cmd\":\"x\"}\n";
    ASSERT_EQ(write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    EXPECT_EQ(serve_until(fd, 3),
              "{\"ok\":true,\"n\":1}\n{\"ok\":true,\"n\":2}\n"
              "{\"ok\":false,\"error\":\"unknown command \\\"x\\\" (\\\"help\\\" lists them)\"}\n");
    close(fd);
}

TEST_F(BoardControlServerTest, AClientThatStopsSendingStillGetsItsReply) {
    const int fd = connect_client();
    // No newline follows: the end of input that shutdown signals has to finish the line, while the
    // other direction stays open for the reply.
    const std::string request = "{\"cmd\":\"count\"}";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(serve_until(fd, 1), "{\"ok\":true,\"n\":1}\n");
    close(fd);
}

TEST_F(BoardControlServerTest, AnOverlongLineIsRefusedAndTheClientClosed) {
    const int fd = connect_client();
    // Sends from its own thread, since a blocking send could fill the socket buffer while the
    // server, run by serve_until on the main thread, gets no turn. The loop goes past 65536 + 4096
    // = 69632 bytes without a single newline.
    std::thread writer([fd] {
        const std::string chunk(4096, 'x');
        for (size_t sent = 0; sent <= BOARD_CONTROL_MAX_LINE + chunk.size();) {
            // The server may close while this still sends; MSG_NOSIGNAL turns the SIGPIPE that
            // would end the test program into a failed send, which leaves the loop.
            const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
    });
    const std::string got = serve_until(fd, 1);
    writer.join();
    EXPECT_EQ(got, "{\"ok\":false,\"error\":\"request line too long\"}\n");
    close(fd);
}

// A client that sends requests for large replies and never reads them: the server stops reading
// its requests once a bounded amount of replies waits, so the client's sends block instead of
// the board growing, and others are still answered.
TEST_F(BoardControlServerTest, AClientThatNeverReadsHoldsABoundedAmountAndIsDropped) {
    const int greedy = connect_client();
    const std::string request = "{\"cmd\":\"big\"}\n";
    std::string burst;
    while (burst.size() < 64 * 1024) {
        burst += request;
    }
    size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        const ssize_t n = send(greedy, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        sent += n > 0 ? static_cast<size_t>(n) : 0;
        serve_once(5);
    }
    // Unbounded, the server would have answered every request the kernel took (~4 KiB each);
    // bounded, it answers what the socket buffers and its own pending limit hold.
    EXPECT_GT(sent / request.size(), 2000u);
    // 400 replies of about 4000 bytes are 1.6 MB, far more than the 64 KiB pending limit, and far
    // less than the 8 MB that 2000 answered requests would yield.
    EXPECT_LT(big_calls_, 400) << "requests kept being answered";

    const int polite = connect_client();
    ASSERT_EQ(write(polite, "{\"cmd\":\"count\"}\n", 16), 16);
    EXPECT_EQ(serve_until(polite, 1), "{\"ok\":true,\"n\":1}\n");
    close(polite);

    // The greedy client is closed once its replies have waited too long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOARD_CONTROL_STALL_MS + 5000);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        // Waits no longer than the server allows and at most 200 ms: -1 and 9000 both become 200,
        // while 50 stays 50.
        const int timeout = board_control_server_next_timeout_ms(server_);
        serve_once(timeout < 0 || timeout > 200 ? 200 : timeout);
        // poll reports POLLERR and POLLHUP whether asked for or not, so this sees the server's
        // close without reading the queued replies.
        pollfd p{greedy, POLLOUT, 0};
        closed = poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
    }
    EXPECT_TRUE(closed);
    close(greedy);
}

// Connections that ask nothing give way to a new one that finds every place taken.
TEST_F(BoardControlServerTest, AnIdleCrowdDoesNotLockOutANewClient) {
    std::vector<int> crowd;
    for (unsigned i = 0; i < BOARD_CONTROL_MAX_CLIENTS; ++i) {
        crowd.push_back(connect_client());
        // Accepts the connection right away, so that it takes one of the server's 64 places
        // instead of waiting in the listen queue.
        serve_once(0);
    }
    // 1100 ms puts the whole crowd past the 1000 ms after which an idle client may be closed;
    // sooner, the new connection would be the one closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(BOARD_CONTROL_IDLE_MS + 100));
    const int late = connect_client();
    ASSERT_EQ(write(late, "{\"cmd\":\"count\"}\n", 16), 16);
    EXPECT_EQ(serve_until(late, 1), "{\"ok\":true,\"n\":1}\n");
    close(late);
    for (int fd : crowd) {
        close(fd);
    }
}

TEST_F(BoardControlServerTest, ASecondBoardOnTheSameFolderIsRefused) {
    // The fixture's server is not being polled here, but the kernel still completes a connection
    // to a listening socket, so the path counts as answered.
    EXPECT_EQ(board_control_server_alloc(control_, path_.c_str()), nullptr);
    // 5 + 200 + 13 = 218 characters, more than sun_path holds (108 bytes on Linux).
    const std::string too_long = "/tmp/" + std::string(200, 'a') + "/control.sock";
    EXPECT_EQ(board_control_server_alloc(control_, too_long.c_str()), nullptr);
}

TEST_F(BoardControlServerTest, AStaleSocketFileIsReplaced) {
    board_control_server_free(server_);
    // A socket file left behind by a board that was killed.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket leaves its file in place, and connecting to it is then refused, which
    // tells it from the socket of a live board.
    close(fd);
    server_ = board_control_server_alloc(control_, path_.c_str());
    ASSERT_NE(server_, nullptr);
    const int client = connect_client();
    ASSERT_EQ(write(client, "{\"cmd\":\"count\"}\n", 16), 16);
    EXPECT_EQ(serve_until(client, 1), "{\"ok\":true,\"n\":1}\n");
    close(client);
}

} // namespace
