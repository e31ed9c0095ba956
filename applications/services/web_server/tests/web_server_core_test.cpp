// The server seen from plain TCP clients, in-process, with the test module's routes and limits
// short enough to wait for: keep-alive and pipelining in order, HTTP/1.0, malformed and oversized
// requests, the deadlines, the connection limit, a connection taken over, wake-ups from another
// thread, and a WebSocket echo.

#include "http_test_client.h"
#include "runtime_fixture.h"
#include "test_module.h"
#include "test_server.h"

#include <web_server_private.h>

#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using web_server_test::module_log;
using web_server_test::RawClient;
using web_server_test::Response;
using web_server_test::TestServer;

// Generous: sanitizer builds on a loaded two-core machine.
constexpr uint32_t kWaitMs = 15000;

// Only the limits assigned here differ from what WebServerLimits starts with. The 1500 ms
// deadlines are a tenth of kWaitMs, so a test that waits for one to strike has 15000 ms to see it.
// Several tests count on exactly eight connections, so changing max_connections means changing
// their loops too.
WebServerLimits short_limits() {
    WebServerLimits limits;
    limits.max_connections = 8;
    limits.max_refusing = 2;
    limits.head_timeout_ms = 1500;
    limits.idle_timeout_ms = 1500;
    limits.body_timeout_ms = 1500;
    limits.taken_over_timeout_ms = 1500;
    limits.linger_ms = 1000;
    limits.sweep_ms = 50;
    return limits;
}

// The extra text must consist of whole header lines, each with its own CRLF, because the blank
// line that ends the head is appended straight after it. With no extra, get("/echo") ends in
// "Host: device", CRLF, CRLF.
std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: device\r\n" + extra + "\r\n";
}

// The declared length is taken from the body itself, so head and body agree here. Tests that need
// them to disagree write the request out by hand.
std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: device\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
}

// Deadlines far enough away that a slow machine never meets them while a test sets up.
WebServerLimits patient_limits() {
    // Only the head and idle deadlines move to 60 s, which is longer than kWaitMs. The body
    // deadline stays at 1.5 s, so a test that parks connections on an unfinished body has to raise
    // body_timeout_ms as well.
    WebServerLimits limits = short_limits();
    limits.head_timeout_ms = 60000;
    limits.idle_timeout_ms = 60000;
    return limits;
}

// Each test gets a server of its own, but the module's log is shared by the whole process and
// outlives that server. This is why the log is wiped before a server starts and why counts in it
// can be compared within one test.
class WebServerCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The guard has a scope of its own so that the lock is free again before the server,
            // whose handlers write to the same log, comes up.
            std::lock_guard<std::mutex> guard(module_log().lock);
            module_log().waiting.clear();
            module_log().closed.clear();
            module_log().wakeups = 0;
            module_log().uploaded = 0;
            module_log().last_upload_bytes.clear();
        }
        server_ = std::make_unique<TestServer>(short_limits(), web_server_test::test_module_handlers,
                                               web_server_test::test_module_handlers_count);
    }
    void TearDown() override { server_.reset(); }

    void restart(const WebServerLimits& limits) {
        // The old server is destroyed first. Assigning the new one directly would build it while
        // the old one was still running. Clients connected earlier belong to the old server, so
        // restart comes before the first connect, and the module log is not cleared here.
        server_.reset();
        server_ = std::make_unique<TestServer>(limits, web_server_test::test_module_handlers,
                                               web_server_test::test_module_handlers_count);
    }

    std::unique_ptr<RawClient> connect() {
        // The port is read at each call, so after a restart new clients reach the new server.
        auto client = std::make_unique<RawClient>(server_->port());
        // An EXPECT is used because ASSERT needs a function that returns void. A client that
        // failed to connect is still returned, and the caller's own ASSERT on its next send or
        // read ends the test.
        EXPECT_TRUE(client->connected());
        return client;
    }

    // The ids of the connections waiting on "/later", once `count` of them are.
    std::vector<uint32_t> waiting(size_t count) {
        std::vector<uint32_t> ids;
        // The ids are copied under the lock on each poll, so callers can wake connections without
        // holding it. After a timeout the copy holds whatever was last seen, perhaps fewer than
        // count, so callers that index into it check the size first.
        EXPECT_TRUE(runtime_test::wait_until([&] {
            std::lock_guard<std::mutex> guard(module_log().lock);
            ids.assign(module_log().waiting.begin(), module_log().waiting.end());
            return ids.size() >= count;
        }, kWaitMs));
        return ids;
    }

    std::unique_ptr<TestServer> server_;
};

TEST_F(WebServerCoreTest, KeepAliveAnswersEveryRequestOnOneConnection) {
    auto client = connect();
    for(int i = 0; i < 1000; i++) {
        // The number in the query makes each answer unique, so a lost, repeated or late answer
        // shows up as a mismatch at the very request where it happened. The body is method, path,
        // query and request body with spaces between, hence the space at the end when no body was
        // sent.
        ASSERT_TRUE(client->send(get("/echo?n=" + std::to_string(i))));
        const auto response = client->read_response(kWaitMs);
        ASSERT_TRUE(response.has_value()) << "request " << i;
        ASSERT_EQ(response->status, 200);
        ASSERT_EQ(response->body, "GET /echo n=" + std::to_string(i) + " ");
    }
}

TEST_F(WebServerCoreTest, PipelinedRequestsAreAnsweredInOrder) {
    auto client = connect();
    // The second waits for a wake-up: the third must still come after it.
    ASSERT_TRUE(client->send(get("/echo?n=1") + get("/later") + post("/echo?n=3", "three")));
    // All three requests left in one send, so the server may already hold the third while the
    // second is unanswered. Reading the first answer proves that a waiting request does not hold
    // back the ones before it.
    auto first = client->read_response(kWaitMs);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->body, "GET /echo n=1 ");
    const std::vector<uint32_t> ids = waiting(1);
    ASSERT_EQ(ids.size(), 1u);
    // The last argument is the length of the text, 6 for "second". Until this call nothing may
    // follow the first answer. Had the third overtaken the second, the next read would return the
    // POST's echo instead.
    ASSERT_TRUE(web_srv_wakeup(server_->mgr(), ids[0], "second", 6));
    auto second = client->read_response(kWaitMs);
    auto third = client->read_response(kWaitMs);
    ASSERT_TRUE(second.has_value() && third.has_value());
    EXPECT_EQ(second->body, "second");
    EXPECT_EQ(third->body, "POST /echo n=3 three");
}

TEST_F(WebServerCoreTest, Http10ClosesUnlessAskedToKeepAlive) {
    auto plain = connect();
    // HTTP/1.0 closes after an answer unless the client asks otherwise, while HTTP/1.1 stays open
    // by default. The request needs no Host header in this version.
    ASSERT_TRUE(plain->send("GET /echo HTTP/1.0\r\n\r\n"));
    auto response = plain->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(plain->wait_closed(kWaitMs));

    auto kept = connect();
    // The second round is the real proof: the header alone could promise keep-alive on a
    // connection that then closes.
    for(int i = 0; i < 2; i++) {
        ASSERT_TRUE(kept->send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
        response = kept->read_response(kWaitMs);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->header("Connection"), "keep-alive");
    }
}

TEST_F(WebServerCoreTest, MalformedRequestsAreRefusedAndTheServerGoesOn) {
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The oversized body is only declared: 66560 is 65 * 1024 and not one byte of it is sent, so
    // the 413 has to come from the length. 2^70 does not fit in 64 bits and would wrap to exactly
    // 0, turning the request into a valid one with an empty body if overflow went unnoticed. The
    // filler header of 9 * 1024 bytes is what pushes the first head over its limit.
    const std::vector<Case> cases = {
        {"head over its limit", "GET /echo HTTP/1.1\r\nX-Fill: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431},
        {"broken request line", "GARBAGE\r\n\r\n", 400},
        {"length not a number", "POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"two lengths", "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"length of 2^70", "POST /echo HTTP/1.1\r\nContent-Length: 1180591620717411303424\r\n\r\n", 400},
        {"body over its limit", "POST /echo HTTP/1.1\r\nContent-Length: 66560\r\n\r\n", 413},
        {"bad chunk", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
    };
    for(const Case& c : cases) {
        // Every case needs a fresh connection, since each refusal is expected to close the one it
        // was sent on.
        auto client = connect();
        ASSERT_TRUE(client->send(c.request));
        const auto response = client->read_response(kWaitMs);
        ASSERT_TRUE(response.has_value()) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_EQ(response->header("Content-Type"), "application/json") << c.what;
        EXPECT_TRUE(client->wait_closed(kWaitMs)) << c.what;
    }
    // A normal request at the end shows that none of the refusals above took the server down or
    // used up its connections.
    auto after = connect();
    ASSERT_TRUE(after->send(get("/echo")));
    const auto response = after->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
}

TEST_F(WebServerCoreTest, AClientStillSendingReadsTheRefusalNotAReset) {
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    // Both requests are refused from their heads alone, one by the declared length and one by the
    // route. Closing a TCP socket with unread bytes waiting can send a reset, and a reset can
    // throw away an answer the client has not read yet, so the server has to keep taking in the
    // 600000 bytes for a while.
    const std::vector<Case> cases = {
        {"body over the memory limit", "POST /echo HTTP/1.1\r\nContent-Length: 600000\r\n\r\n", 413},
        {"dropped at header time", "POST /refuse HTTP/1.1\r\nContent-Length: 600000\r\n\r\n", 403},
    };
    for(const Case& c : cases) {
        auto client = connect();
        ASSERT_TRUE(client->send(c.head));
        // The body keeps coming after the refusal; the server discards it while it lingers.
        std::thread sender([&] { client->send(std::string(600000, 'x')); });
        // Reading happens here while the other thread still sends, as sending first and reading
        // afterwards would hide the race. The sender ignores its result because the server may end
        // the connection before the body is out.
        const auto response = client->read_response(kWaitMs);
        // The join comes before any ASSERT. A failed ASSERT returns from the test, and destroying
        // a thread that is still joinable terminates the whole process.
        sender.join();
        ASSERT_TRUE(response.has_value()) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        EXPECT_TRUE(client->wait_ended(kWaitMs)) << c.what;
    }
}

TEST_F(WebServerCoreTest, DeadlinesEndSlowAndSilentConnections) {
    // A head that never completes: 408.
    auto slow = connect();
    // The blank line that ends a head is left out, so the server can't tell this from a client
    // that is merely slow.
    ASSERT_TRUE(slow->send("GET /echo HTTP/1.1\r\n"));
    const auto response = slow->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 408);
    EXPECT_TRUE(slow->wait_closed(kWaitMs));

    // A body that stops short of its length, then silence.
    auto stalled = connect();
    // Three of the ten declared bytes arrive. Only the end of the connection is checked here; the
    // 408 for a body cut short is checked in the test of bodies refused at the head.
    ASSERT_TRUE(stalled->send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    EXPECT_TRUE(stalled->wait_ended(kWaitMs));

    // A connection that never says anything, and one idle after its answer.
    auto silent = connect();
    EXPECT_TRUE(silent->wait_closed(kWaitMs));
    auto idle = connect();
    // The answer is read first, so what runs out afterwards is the wait for a next request and not
    // the handling of this one.
    ASSERT_TRUE(idle->send(get("/echo")));
    ASSERT_TRUE(idle->read_response(kWaitMs).has_value());
    EXPECT_TRUE(idle->wait_closed(kWaitMs));
}

TEST_F(WebServerCoreTest, ABodyOnAMethodThatTakesNoneIsRefusedAtTheHead) {
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    // The body never comes: only a refusal at the head answers before the body's deadline (408).
    const std::vector<Case> cases = {
        {"GET with a length", "GET /echo HTTP/1.1\r\nContent-Length: 60000\r\n\r\nx", 413},
        {"GET chunked", "GET /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 413},
        {"TRACE with a length", "TRACE /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 413},
        {"DELETE with a length", "DELETE /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 413},
        {"OPTIONS with a length", "OPTIONS /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 413},
        {"GET with a length of 0", "GET /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 200},
        {"POST with its body to come", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 408},
    };
    // The last two rows are the controls: a length of 0 counts as no body and gets its 200, while
    // a POST is allowed a body and therefore runs into the 408.
    for(const Case& c : cases) {
        auto client = connect();
        ASSERT_TRUE(client->send(c.head));
        const auto response = client->read_response(kWaitMs);
        ASSERT_TRUE(response.has_value()) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
    }
}

// Sends one piece of `body` every `period` until it is all out, the server ends the connection
// or `stop` is set.
class Trickle {
public:
    // The thread keeps references to the client and to this object, so the client must be declared
    // before the Trickle and outlive it, and the Trickle must stay where it was built. Sending
    // goes on in this thread while the test reads from the same client. A last piece shorter than
    // the rest needs no special case, as substr cuts at the end of the body.
    Trickle(RawClient& client, std::string body, size_t piece, std::chrono::milliseconds period)
        : thread_([&client, body = std::move(body), piece, period, this] {
              for(size_t at = 0; at < body.size() && !stop_; at += piece) {
                  if(!client.send(body.substr(at, piece))) return;
                  std::this_thread::sleep_for(period);
              }
          }) {}
    // The flag is set before the join, so the wait lasts at most one period plus a send under way.
    // Without the flag, a body of 1000 bytes at 100 ms each could hold the test up for 100 s.
    ~Trickle() {
        stop_ = true;
        thread_.join();
    }

private:
    // This must stay declared above the thread. Members are initialised in the order of
    // declaration, and the thread reads the flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(WebServerCoreTest, ABodyHasOneDeadlineForAllOfItNotOnePerByte) {
    // A byte every 100 ms never leaves the connection silent for the limit (1.5 s).
    auto slow = connect();
    ASSERT_TRUE(slow->send("POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"));
    Trickle body(*slow, std::string(1000, 'b'), 1, std::chrono::milliseconds(100));
    // The whole body would need 1000 * 100 ms = 100 s, far beyond the 15 s this read waits. An
    // answer in time can therefore only come from a deadline that kept running while bytes
    // arrived; one restarted by each byte would leave the read without a response.
    const auto response = slow->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 408);
}

TEST_F(WebServerCoreTest, AnUploadsDeadlineGrowsWithItsLength) {
    WebServerLimits limits = short_limits();
    limits.upload_min_bytes_per_s = 2000;
    restart(limits);
    // 2000 bytes may take 1.5 s + 1 s; at 10 bytes a second they would take 200 s.
    auto trickling = connect();
    ASSERT_TRUE(trickling->send("POST /upload HTTP/1.1\r\nContent-Length: 2000\r\n\r\n"));
    {
        // The inner scope stops and joins this sender before the second upload begins.
        Trickle body(*trickling, std::string(2000, 't'), 1, std::chrono::milliseconds(100));
        EXPECT_TRUE(trickling->wait_ended(kWaitMs));
    }
    // 20000 bytes at 10000 a second outlast the body limit alone, well within their own.
    auto steady = connect();
    ASSERT_TRUE(steady->send("POST /upload HTTP/1.1\r\nContent-Length: 20000\r\n\r\n"));
    // Twenty pieces of 1000 bytes, 100 ms apart, take about 2 s, which is longer than the fixed
    // 1.5 s. At 2000 bytes a second the length adds 20000 / 2000 = 10 s, so the upload is allowed
    // 11.5 s and finishes.
    Trickle body(*steady, std::string(20000, 's'), 1000, std::chrono::milliseconds(100));
    const auto response = steady->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "{\"received\":20000}\n");
}

TEST_F(WebServerCoreTest, OnePeerCannotTakeThePoolAndLoopbackAlwaysGetsIn) {
    // With 8 slots, 3 for each peer and 2 kept for loopback, network peers may hold 8 - 2 = 6
    // together. The steps below hit the limits in turn: 3 from one address, 6 from two addresses,
    // then all 8.
    WebServerLimits limits = patient_limits();
    // The held connections below never finish their bodies, and the 1.5 s body deadline would free
    // their slots in the middle of the test.
    limits.body_timeout_ms = 60000;
    limits.max_per_peer = 3;
    limits.reserved_for_loopback = 2;
    restart(limits);
    // Connections that hold their slot: a body that has not come, or an answer still to come.
    auto hold = [&](const char* source, const std::string& request) {
        auto client = std::make_unique<RawClient>(server_->port(), source);
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(client->send(request));
        return client;
    };
    const std::string slow_body = "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nx";
    std::vector<std::unique_ptr<RawClient>> held;
    auto refused_from = [&](const char* source) {
        // Nothing is sent: the 503 is given to the connection itself and not to a request.
        RawClient client(server_->port(), source);
        const auto response = client.read_response(kWaitMs);
        // Gone from the server's count before the next step counts.
        return response.has_value() && response->status == 503 && client.wait_ended(kWaitMs);
    };
    for(int i = 0; i < 3; i++) held.push_back(hold("127.0.0.2", slow_body));
    // The server accepts connections in its own time. Waiting for the exact count makes sure the
    // share is used up before the next client tries, which otherwise might still find a slot free.
    ASSERT_TRUE(runtime_test::wait_until([&] { return server_->connections() == 3; }, kWaitMs));
    EXPECT_TRUE(refused_from("127.0.0.2")) << "beyond one peer's share";
    for(int i = 0; i < 3; i++) held.push_back(hold("127.0.0.3", slow_body));
    ASSERT_TRUE(runtime_test::wait_until([&] { return server_->connections() == 6; }, kWaitMs));
    // This address holds nothing so far, so its own share of 3 can't be the reason. Only the 6
    // slots already taken by the other two addresses can refuse it.
    EXPECT_TRUE(refused_from("127.0.0.4")) << "beyond what the network's peers may hold together";
    for(int i = 0; i < 2; i++) held.push_back(hold("127.0.0.1", get("/later")));
    // Only the wait matters here, not the ids: once both requests have reached their handler, the
    // two connections are busy and not idle, so the next client can't simply replace an idle one.
    waiting(2);
    ASSERT_TRUE(runtime_test::wait_until([&] { return server_->connections() == 8; }, kWaitMs));
    // The pool is full of connections busy with something: loopback still gets in, in place of
    // the oldest peer's.
    auto bridge = connect();
    ASSERT_TRUE(bridge->send(get("/echo")));
    const auto response = bridge->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(held.front()->wait_ended(kWaitMs));
}

TEST_F(WebServerCoreTest, ANewConnectionTakesTheOldestIdleOnesPlace) {
    restart(patient_limits());
    std::vector<std::unique_ptr<RawClient>> idle;
    for(int i = 0; i < 8; i++) {
        idle.push_back(connect());
        // Waiting after each connect fixes the order in which the server accepts them, so the
        // front of the vector really is the oldest connection.
        ASSERT_TRUE(runtime_test::wait_until([&] { return server_->connections() == idle.size(); }, kWaitMs));
    }
    auto newcomer = connect();
    ASSERT_TRUE(newcomer->send(get("/echo")));
    const auto response = newcomer->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    // The idle deadline is 60 s in this test and this wait lasts 15 s, so only the newcomer can
    // have caused the end of this connection.
    EXPECT_TRUE(idle.front()->wait_ended(kWaitMs));
}

TEST_F(WebServerCoreTest, BeyondTheLimitOfBusyConnectionsANewOneIsTold503) {
    restart(patient_limits());
    std::vector<std::unique_ptr<RawClient>> busy;
    for(int i = 0; i < 8; i++) {
        busy.push_back(connect());
        ASSERT_TRUE(busy.back()->send(get("/later")));
    }
    // All eight must have reached their handler before the ninth connects. One still idle would
    // give up its place, and the newcomer would not be refused.
    const std::vector<uint32_t> ids = waiting(8);
    auto refused = connect();
    const auto response = refused->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 503);
    EXPECT_TRUE(refused->wait_ended(kWaitMs));
    // Which client holds which id is unknown, so all of them get the same text. The answers read
    // below show that refusing the ninth did no harm to the eight.
    for(uint32_t id : ids) web_srv_wakeup(server_->mgr(), id, "done", 4);
    for(auto& client : busy) {
        const auto answer = client->read_response(kWaitMs);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body, "done");
    }
}

TEST_F(WebServerCoreTest, ATakenOverConnectionGetsEveryByteAfterItsHead) {
    const std::string body(100000, 'u');
    auto client = connect();
    // "Expect: 100-continue": the head alone first, the body once the server says so.
    ASSERT_TRUE(client->send("POST /upload HTTP/1.1\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n"));
    // The interim 100 is read as a response of its own, so the next read returns the final one.
    // Sending the body before it would not show that the server gives the go-ahead.
    const auto go = client->read_response(kWaitMs);
    ASSERT_TRUE(go.has_value());
    EXPECT_EQ(go->status, 100);
    ASSERT_TRUE(client->send(body));
    const auto response = client->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "{\"received\":100000}\n");
    EXPECT_TRUE(client->wait_ended(kWaitMs));
    // The log is polled, as the client may see its answer before the module has finished writing
    // the entry. Comparing the bytes as well as the count catches pieces that were lost, doubled
    // or out of order.
    EXPECT_TRUE(runtime_test::wait_until([&] {
        std::lock_guard<std::mutex> guard(module_log().lock);
        return module_log().uploaded == body.size() && module_log().last_upload_bytes == body;
    }, kWaitMs));

    // The bytes that came with the head go first; then a client that falls silent is closed.
    auto silent = connect();
    ASSERT_TRUE(silent->send("POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\nfirst"));
    EXPECT_TRUE(silent->wait_ended(kWaitMs));
    // The log keeps the bytes of the latest upload, so the five that came must have replaced the
    // 100000 of the one before, even though this upload never reached its length of 10.
    EXPECT_TRUE(runtime_test::wait_until([&] {
        std::lock_guard<std::mutex> guard(module_log().lock);
        return module_log().last_upload_bytes == "first";
    }, kWaitMs));
}

TEST_F(WebServerCoreTest, WakeUpsFromAnotherThreadReachOpenConnectionsOnly) {
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first->send(get("/later")));
    ASSERT_TRUE(second->send(get("/later")));
    const std::vector<uint32_t> ids = waiting(2);
    ASSERT_EQ(ids.size(), 2u);
    uint32_t wakeups_before = 0;
    {
        std::lock_guard<std::mutex> guard(module_log().lock);
        wakeups_before = module_log().wakeups;
    }
    // Which client holds which id is not known: close one, then wake both.
    first.reset();
    // Zero means that no closed id has been found yet, which relies on connection ids never being
    // 0.
    uint32_t gone = 0;
    ASSERT_TRUE(runtime_test::wait_until([&] {
        std::lock_guard<std::mutex> guard(module_log().lock);
        for(uint32_t id : ids) {
            if(module_log().closed.count(id) > 0) gone = id;
        }
        return gone != 0;
    }, kWaitMs));
    // The first client was the one closed, so the id left over must belong to the second, which is
    // the one read from below.
    const uint32_t open = gone == ids[0] ? ids[1] : ids[0];
    std::thread other([&] {
        // The call returns true even for the closed connection, so its result can't tell whether
        // anyone received the text. The count of wake-ups checked below tells that.
        EXPECT_TRUE(web_srv_wakeup(server_->mgr(), gone, "lost", 4));
        EXPECT_TRUE(web_srv_wakeup(server_->mgr(), open, "found", 5));
    });
    other.join();
    const auto response = second->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "found");
    {
        std::lock_guard<std::mutex> guard(module_log().lock);
        EXPECT_EQ(module_log().wakeups, wakeups_before + 1);
    }
    // A second answer to a request already answered never reaches the peer as the answer to its
    // next request.
    ASSERT_TRUE(web_srv_wakeup(server_->mgr(), open, "again", 5));
    // The next request waits until the module has handled this late wake-up. Sent earlier, it
    // might be answered before the stray text had any chance to appear, and the check would prove
    // nothing.
    ASSERT_TRUE(runtime_test::wait_until([&] {
        std::lock_guard<std::mutex> guard(module_log().lock);
        return module_log().wakeups == wakeups_before + 2;
    }, kWaitMs));
    ASSERT_TRUE(second->send(get("/echo")));
    const auto next = second->read_response(kWaitMs);
    ASSERT_TRUE(next.has_value());
    // The two spaces at the end stand around an empty query and before an empty body.
    EXPECT_EQ(next->body, "GET /echo  ");
}

TEST_F(WebServerCoreTest, WebSocketEcho) {
    auto client = connect();
    ASSERT_TRUE(client->ws_handshake("/ws"));
    // The greeting arrives before the client has sent any frame, and it must be read first, or it
    // would be taken for the echo of the first message.
    auto hello = client->ws_read(kWaitMs);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->second, "hello");
    ASSERT_TRUE(client->ws_send(0x1, "ping me"));
    auto text = client->ws_read(kWaitMs);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->first, 0x1);
    EXPECT_EQ(text->second, "ping me");
    // 300 bytes are more than the 125 that fit in a frame's short length field, so this message
    // also exercises the 16-bit length in both directions. The opcodes here are 0x1 for text, 0x2
    // for binary, 0x8 for close, 0x9 for ping and 0xA for pong.
    const std::string binary(300, '\x07');
    ASSERT_TRUE(client->ws_send(0x2, binary));
    auto echoed = client->ws_read(kWaitMs);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->first, 0x2);
    EXPECT_EQ(echoed->second, binary);
    // The server answers a ping itself.
    ASSERT_TRUE(client->ws_send(0x9, "beat"));
    auto pong = client->ws_read(kWaitMs);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->first, 0xA);
    EXPECT_EQ(pong->second, "beat");
    // Idle WebSockets stay open past the idle limit: their modules ping them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * short_limits().idle_timeout_ms));
    // The sleep above lasted 2 * 1500 ms = 3 s, so an echo now proves that the idle limit did not
    // apply. This text also makes the module close after it has echoed it.
    ASSERT_TRUE(client->ws_send(0x1, "bye"));
    auto bye = client->ws_read(kWaitMs);
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->second, "bye");
    auto close = client->ws_read(kWaitMs);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->first, 0x8);
    // The close frame is answered with its own payload, which completes the closing handshake, and
    // then the connection has to end.
    ASSERT_TRUE(client->ws_send(0x8, close->second));
    EXPECT_TRUE(client->wait_ended(kWaitMs));
}

TEST_F(WebServerCoreTest, AClosedWebSocketLeavesNothingBehind) {
    // After the server's close frame a client can answer it, stay connected in silence or vanish.
    // Each way must end with the connection freed, and the second can't depend on anything the
    // client does.
    enum class Peer { AnswersTheClose, NeverAnswers, Leaves };
    for(const Peer peer : {Peer::AnswersTheClose, Peer::NeverAnswers, Peer::Leaves}) {
        auto client = connect();
        ASSERT_TRUE(client->ws_handshake("/ws"));
        ASSERT_TRUE(client->ws_read(kWaitMs).has_value());
        // The module closes after its answer: the server's close frame, then the peer's way.
        ASSERT_TRUE(client->ws_send(0x1, "bye"));
        ASSERT_TRUE(client->ws_read(kWaitMs).has_value());
        const auto close = client->ws_read(kWaitMs);
        ASSERT_TRUE(close.has_value());
        ASSERT_EQ(close->first, 0x8);
        if(peer == Peer::AnswersTheClose) ASSERT_TRUE(client->ws_send(0x8, close->second));
        if(peer == Peer::Leaves) client.reset();
        // In the last variant the client is already gone and the pointer is null, so there is no
        // end to wait for.
        if(client) EXPECT_TRUE(client->wait_ended(kWaitMs));
        // The count takes no server as argument and has to reach 0, so no other connection may be
        // open here. Each pass uses a single client for that reason. The wait is needed because
        // freeing may come after the client has seen the end.
        EXPECT_TRUE(runtime_test::wait_until([] { return web_server_connections_in_memory() == 0; }, kWaitMs))
            << static_cast<int>(peer) << ": " << web_server_connections_in_memory() << " connections in memory";
    }
}

TEST_F(WebServerCoreTest, TimersRunInTheServerThread) {
    struct Case {
        const char* path;
        const char* body;
        std::chrono::milliseconds at_least;
    };
    // The lower bounds follow from ticks of 50 ms: one tick takes at least 50 ms, three take at
    // least 150 ms. There is no upper bound, since a loaded machine may be much slower.
    const Case cases[] = {
        {"/ticks", "1 ticks", std::chrono::milliseconds(50)},
        {"/ticks?repeat", "3 ticks", std::chrono::milliseconds(150)},
    };
    for(const Case& c : cases) {
        auto client = connect();
        // The clock starts before the request is sent, so the measured time can't come out shorter
        // than the timer's.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->send(get(c.path)));
        const auto response = client->read_response(kWaitMs);
        ASSERT_TRUE(response.has_value()) << c.path;
        EXPECT_EQ(response->body, c.body);
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least) << c.path;
    }
    // A connection that goes while its timer runs frees it: nothing fires after.
    auto leaving = connect();
    ASSERT_TRUE(leaving->send(get("/ticks?repeat")));
    leaving.reset();
    auto after = connect();
    ASSERT_TRUE(after->send(get("/echo")));
    EXPECT_TRUE(after->read_response(kWaitMs).has_value());
}

TEST_F(WebServerCoreTest, APlainGetOnAWebSocketRouteIsAnswered405) {
    auto client = connect();
    ASSERT_TRUE(client->send(get("/ws")));
    const auto response = client->read_response(kWaitMs);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 405);
    // The method was right and only the upgrade was missing, so the allowed method is the very one
    // that was used.
    EXPECT_EQ(response->header("Allow"), "GET");
}

} // namespace
