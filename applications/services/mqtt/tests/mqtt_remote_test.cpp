// The cloud's remote use of the device, without the MQTT client: the HTTP proxy's check of a
// request, its loop against a local server of the test's own (answers framed every way, late and
// oversized ones), and what a stream request asks for.

#include "mqtt_http_proxy_private.h"
#include "mqtt_streaming_private.h"

#include <core/kernel.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// The check.

struct CheckCase {
    const char* name;
    std::string bytes;
    bool allowed;
};

TEST(MqttHttpProxyCheck, PassesOnlyPlainSingleApiRequests) {
    // The first request is complete at its blank line, because it declares no body. The POST
    // behind it would be refused on its own, so a check that stopped after the first request would
    // let it through.
    const std::string smuggled = "GET /api/status/power HTTP/1.1\r\nHost: x\r\n\r\n"
                                 "POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody";
    // A path needs something below "/api/", and the upload path is refused in any letter case of
    // the method and with a trailing slash, while "/api/update/status" stays open. Escapes and dot
    // segments are refused outright instead of being resolved: "%75" stands for "u", so
    // "/api/%75pdate" would otherwise name the upload path in another spelling. The declared
    // length must match the bytes exactly: 5 with "hello" passes, 9 with "hello" does not.
    const CheckCase cases[] = {
        {"get", "GET /api/status/power HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"query", "GET /api/status?x=1 HTTP/1.1\r\n\r\n", true},
        {"trailing slash", "GET /api/status/ HTTP/1.1\r\n\r\n", true},
        {"update status", "GET /api/update/status HTTP/1.1\r\n\r\n", true},
        {"post with body", "POST /api/name HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", true},
        {"head", "HEAD /api/status HTTP/1.1\r\n\r\n", true},
        {"upload blocked", "POST /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"upload blocked, slash", "POST /api/update/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"upload blocked, lower case", "post /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"outside /api", "GET /index.html HTTP/1.1\r\n\r\n", false},
        {"/api", "GET /api HTTP/1.1\r\n\r\n", false},
        {"/api/", "GET /api/ HTTP/1.1\r\n\r\n", false},
        {"/apix", "GET /apix/status HTTP/1.1\r\n\r\n", false},
        {"garbage", "hello\r\n\r\n", false},
        {"empty", "", false},
        {"incomplete head", "GET /api/status HTTP/1.1\r\n", false},
        {"incomplete body", "POST /api/name HTTP/1.1\r\nContent-Length: 9\r\n\r\nhello", false},
        {"smuggled second request", smuggled, false},
        {"trailing byte", "GET /api/status HTTP/1.1\r\n\r\nX", false},
        {"chunked", "POST /api/name HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", false},
        {"two lengths", "POST /api/name HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", false},
        {"websocket key", "GET /api/status/ws HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n", false},
        {"connection upgrade", "GET /api/status/ws HTTP/1.1\r\nConnection: upgrade\r\n\r\n", false},
        {"connection list", "GET /api/status/ws HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n", false},
        {"upgrade header", "GET /api/status HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", false},
        {"percent", "POST /api/%75pdate HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"percent in query", "GET /api/status?a=%41 HTTP/1.1\r\n\r\n", false},
        {"dot dot", "POST /api/x/../update HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
        {"dot", "GET /api/./status HTTP/1.1\r\n\r\n", false},
        {"double slash", "GET /api//status HTTP/1.1\r\n\r\n", false},
        {"absolute", "GET http://127.0.0.1/api/status HTTP/1.1\r\n\r\n", false},
        {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", false},
    };
    for(const CheckCase& c : cases) {
        EXPECT_EQ(mqtt_http_proxy_check(c.bytes).allowed, c.allowed) << c.name;
    }
    // HEAD has to be told apart from GET here, because its answer may announce a length and still
    // carry no body.
    EXPECT_TRUE(mqtt_http_proxy_check("HEAD /api/status HTTP/1.1\r\n\r\n").head);
    EXPECT_FALSE(mqtt_http_proxy_check("GET /api/status HTTP/1.1\r\n\r\n").head);
}

// ---------------------------------------------------------------------------------------------
// What a stream request asks for.

TEST(MqttStreamingLimits, ReadsClampsOrIgnores) {
    struct Case {
        const char* payload;
        RateLimiterLimit limit;
    };
    // The limit lists the period in milliseconds first, then the count, the reverse of the JSON.
    // Values are rounded to the nearest integer: 2.6 messages become 3, and 0.0004 s is 0.4 ms and
    // becomes 0. Values too large are clamped: 5e6 s would be 5e9 ms, above UINT32_MAX. If either
    // field is missing, of the wrong type or out of range below, both results are 0, so a valid
    // half is not kept.
    const Case cases[] = {
        {R"({"message_limits": {"max_count": 5, "interval_s": 2}})", {2000, 5}},
        {R"({"message_limits": {"max_count": 2.6, "interval_s": 0.0004}})", {0, 3}},
        {R"({"message_limits": {"max_count": 0, "interval_s": 2}})", {0, 0}},
        {R"({"message_limits": {"max_count": -1, "interval_s": 2}})", {0, 0}},
        {R"({"message_limits": {"max_count": 5, "interval_s": -2}})", {0, 0}},
        {R"({"message_limits": {"max_count": "5", "interval_s": 2}})", {0, 0}},
        {R"({"message_limits": {"max_count": 5}})", {0, 0}},
        {R"({"message_limits": {"max_count": 1e12, "interval_s": 5e6}})", {UINT32_MAX, UINT32_MAX}},
        {R"({"message_limits": {"max_count": 1, "interval_s": 1e400}})", {UINT32_MAX, 1}},
        {R"({"message_limits": [5, 2]})", {0, 0}},
        {R"({"message_limits": 5})", {0, 0}},
        {R"({})", {0, 0}},
        {R"([1])", {0, 0}},
        {"not json", {0, 0}},
    };
    for(const Case& c : cases) {
        const RateLimiterLimit limit = parse_rate_limit(c.payload, std::strlen(c.payload));
        EXPECT_EQ(limit.max_packet_count, c.limit.max_packet_count) << c.payload;
        EXPECT_EQ(limit.period_ms, c.limit.period_ms) << c.payload;
    }
}

TEST(MqttStreamingLimits, LongLifetimesDoNotWrapToShortOnes) {
    // 4294967 s is the last value whose milliseconds fit in 32 bits. One second more is 4294968000
    // ms, which would wrap to 704 ms, so it has to saturate instead.
    EXPECT_EQ(mqtt_streaming_expiry_ms(10), 10000u);
    EXPECT_EQ(mqtt_streaming_expiry_ms(4294967), 4294967000u);
    EXPECT_EQ(mqtt_streaming_expiry_ms(4294968), UINT32_MAX);
    EXPECT_EQ(mqtt_streaming_expiry_ms(UINT32_MAX), UINT32_MAX);
}

// ---------------------------------------------------------------------------------------------
// The proxy's loop against a local server of the test's own.

// Answers each connection by the path of its request; records what arrived.
class LocalServer {
public:
    LocalServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last: the socket is already listening and port_ is set when the constructor
        // returns, and the members declared after acceptor_, which the thread uses, have been
        // constructed by then.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LocalServer() {
        // The order matters. The flag ends the handlers' waits, and the shutdown makes the blocked
        // accept fail so that the acceptor returns. Only after joining it may handlers_ be walked,
        // since the acceptor appends to that vector without a lock. The listener is closed last,
        // when no thread uses its descriptor any more.
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for(std::thread& thread : handlers_) thread.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, because handler threads may append while the test looks
    // at it.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The most "/api/held" requests it held at once (from their arrival to their answer).
    int most_at_once() const { return most_at_once_; }

private:
    void accept_loop() {
        for(;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if(fd < 0) return;
            // One thread per connection, so that held requests can overlap and a waiting handler
            // does not stop new connections from being accepted.
            handlers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
    // closed connection into an error instead of a signal that would end the test process. The
    // error is dropped, since the proxy may have hung up first, as it does on "/api/slow".
    static void send_all(int fd, const std::string& bytes) {
        for(size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if(n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // Until the peer closes, at most `ms`.
    void wait_for_close(int fd, int ms) {
        // Keeping the connection open makes the proxy find the end of an answer from its framing
        // and not from the close. The poll lasts 100 ms at a time so that stopping_ is noticed
        // soon, and bytes that still arrive are read and dropped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char byte = 0;
        while(!stopping_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if(poll(&p, 1, 100) > 0 && ::recv(fd, &byte, 1, 0) <= 0) return;
        }
    }

    void serve(int fd) {
        serve_one(fd);
        ::close(fd);
    }

    void serve_one(int fd) {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the head and does not wait for a body. If the peer
        // closes early, whatever arrived is recorded.
        while(request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if(n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            // Recorded before anything is sent, so a test that has seen the answer also finds the
            // request. The block releases the lock before the sleeps and waits below, which would
            // otherwise hold up the other handlers.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Takes the text between the first two spaces. For "GET /api/plain HTTP/1.1" these are at
        // 3 and 14, giving 10 characters from position 4. An empty request yields an empty path,
        // which matches no branch.
        const std::string path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
        if(path == "/api/plain") {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
            // The pause is meant to deliver the head and the body separately, so the proxy must go
            // on reading after a complete head.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            send_all(fd, "ok");
            wait_for_close(fd, 10000);
        } else if(path == "/api/continue") {
            // The interim answer and the final one leave in a single send, so the proxy has to
            // find the border between them itself.
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            wait_for_close(fd, 10000);
        } else if(path == "/api/head") {
            // Announces 1000 bytes, sends none and stays open: a proxy that waited for the body
            // would run into its deadline.
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            wait_for_close(fd, 10000);
        } else if(path == "/api/chunked") {
            send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            send_all(fd, "2\r\nde\r\n0\r\n\r\n");
            wait_for_close(fd, 10000);
        } else if(path == "/api/close") {
            // With neither a length nor chunks, the close marks the end of the body, so this
            // branch returns at once instead of waiting.
            send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
        } else if(path == "/api/cut") {
            // Only 5 of the 100 announced bytes are sent before the close.
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
        } else if(path == "/api/huge") {
            // 307200 is 300 * 1024, so the answer is correctly framed and its size alone is the
            // ground for refusing it.
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 307200\r\n\r\n" + std::string(300 * 1024, 'h'));
            wait_for_close(fd, 10000);
        } else if(path == "/api/slow") {
            // Answers after 6 s, unless the proxy has given up by then.
            wait_for_close(fd, 6000);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
        } else if(path == "/api/held") {
            const int now = ++at_once_;
            // Raises the maximum without a lock. When another handler gets in first, the exchange
            // fails and reloads `most`: with now at 3 and most at 2, a rival that stores 4 makes
            // the next test 3 > 4, and the loop ends with the higher value kept.
            for(int most = most_at_once_; now > most && !most_at_once_.compare_exchange_weak(most, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Counted out before the answer goes, because the proxy may start the next waiting
            // request as soon as it has the answer, and the two would then seem to overlap.
            --at_once_;
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            wait_for_close(fd, 10000);
        }
        // "/api/empty": closed without a byte, as a server that takes no more connections does.
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> at_once_{0};
    std::atomic<int> most_at_once_{0};
    std::thread acceptor_;
    // Filled by the acceptor thread alone and read by the destructor once that thread is joined,
    // which is why it needs no lock.
    std::vector<std::thread> handlers_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// One call of the publish callback. The response arrives there as a view, so it is copied into a
// string to outlast the call.
struct Published {
    std::string topic;
    std::string correlation;
    std::string response;
};

// Guards g_log, which the log handler may write from another thread than the one running the test.
std::mutex g_log_mutex;
std::string g_log;

void on_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard lock(g_log_mutex);
    g_log.append(reinterpret_cast<const char*>(data), size);
}

class MqttHttpProxyLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests use log text as evidence, so the level is lowered to let the most detailed
        // messages through.
        vexo_log_set_level(VexoLogLevelTrace);
        vexo_log_add_handler(VexoLogHandler{on_log, nullptr});
        std::lock_guard lock(g_log_mutex);
        // Without this, text logged during an earlier test could satisfy logged() in this one.
        g_log.clear();
    }
    void TearDown() override {
        // The test body's locals are gone by now, so the proxy outlives the LocalServer it talked
        // to. It stays null when a test did not call start().
        vexo_log_remove_handler(VexoLogHandler{on_log, nullptr});
        if(proxy_ != nullptr) mqtt_http_proxy_free(proxy_);
    }

    void start(uint16_t port) {
        proxy_ = mqtt_http_proxy_alloc(port, [this](const MqttHttpProxyRequest& request, std::string_view response) {
            // published_ has no lock, so the callback has to run on the test's own thread, the one
            // that drives the loop.
            published_.push_back({request.response_topic, request.correlation_data, std::string(response)});
        });
    }

    // The default correlation holds a zero byte in the middle. The `s` suffix keeps all three
    // bytes, where a plain C string would end after "c".
    void submit(const std::string& bytes, const std::string& topic = "reply/1", const std::string& correlation = "c\0d"s,
                uint32_t age_ms = 0) {
        auto request = std::make_unique<MqttHttpProxyRequest>();
        request->data = bytes;
        request->response_topic = topic;
        request->correlation_data = correlation;
        // Dates the request back by age_ms, so a test can submit one that is already past its
        // deadline without waiting for it.
        request->start_tick = vexo_get_tick() - vexo_ms_to_ticks(age_ms);
        mqtt_http_proxy_submit(proxy_, std::move(request));
    }

    // Runs the loop until every request has finished (or `seconds` passed).
    bool settle(int seconds = 15) {
        // There is no proxy thread here, so requests advance while this loop runs. It runs at
        // least one slice before looking at the pending count, and a false result means that time
        // ran out with requests still open.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            mqtt_http_proxy_run_for(proxy_, 50);
        } while(mqtt_http_proxy_pending(proxy_) != 0 && std::chrono::steady_clock::now() < deadline);
        // What the last events posted.
        mqtt_http_proxy_run_for(proxy_, 50);
        return mqtt_http_proxy_pending(proxy_) == 0;
    }

    bool logged(const char* text) {
        std::lock_guard lock(g_log_mutex);
        return g_log.find(text) != std::string::npos;
    }

    MqttHttpProxy* proxy_ = nullptr;
    std::vector<Published> published_;
};

TEST_F(MqttHttpProxyLoop, PublishesEachAnswerWholeHoweverItIsFramed) {
    LocalServer server;
    start(server.port());
    struct Case {
        const char* path;
        std::string response;
    };
    // The expected text is the server's final answer byte for byte: chunk sizes are kept and not
    // decoded, while the interim 100 answer is left out.
    const Case cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"continue", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"},
        {"close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end"},
    };
    for(const Case& c : cases) {
        // Cleared for each case so that the count of 1 and index 0 refer to this request alone.
        // ASSERT guards the count, because the lines after it read the element.
        published_.clear();
        const std::string request = "GET /api/"s + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        submit(request);
        ASSERT_TRUE(settle()) << c.path;
        ASSERT_EQ(published_.size(), 1u) << c.path;
        EXPECT_EQ(published_[0].response, c.response) << c.path;
        EXPECT_EQ(published_[0].topic, "reply/1");
        EXPECT_EQ(published_[0].correlation, "c\0d"s) << "the correlation data byte for byte";
        EXPECT_EQ(server.requests().back(), request) << "the bytes go unchanged";
    }

    // A HEAD answer has no body, whatever its length says.
    published_.clear();
    submit("HEAD /api/head HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(settle());
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].response, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");

    // Served without a reply when the request named no topic or no correlation.
    published_.clear();
    // The server's list keeps growing through the test, so the two requests are checked as a
    // difference. Reaching the server while publishing nothing shows that a missing topic or
    // correlation, either alone, suppresses the reply and not the request.
    const size_t before = server.requests().size();
    submit("GET /api/plain HTTP/1.1\r\n\r\n", "", "c");
    submit("GET /api/plain HTTP/1.1\r\n\r\n", "reply/2", "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(server.requests().size(), before + 2);
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(logged("HTTP resp: HTTP/1.1 200 OK"));
    EXPECT_TRUE(logged("HTTP connection closed"));
}

TEST_F(MqttHttpProxyLoop, RefusesWithoutAskingTheServer) {
    LocalServer server;
    start(server.port());
    submit("POST /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    // The first request would pass alone; the one appended to it gets the whole submission
    // refused.
    submit("GET /api/status HTTP/1.1\r\n\r\nPOST /api/update HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    submit("GET /index.html HTTP/1.1\r\n\r\n", "", "c");
    ASSERT_TRUE(settle());
    ASSERT_EQ(published_.size(), 2u) << "no reply without a topic";
    for(const Published& p : published_) EXPECT_EQ(p.response, "HTTP/1.1 422 Unprocessable Entity\r\n\r\n");
    // The status line has 33 characters and the two line ends add 4, so 37 also rules out a
    // terminating zero sent along with the text.
    EXPECT_EQ(published_[0].response.size(), 37u);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logged("Bad request"));
}

// An answer that cannot be passed on is answered busy by the proxy (a server closing without a
// byte once crashed the firmware: the parser took it for a complete answer of zero bytes); a late
// one is abandoned without a reply.
TEST_F(MqttHttpProxyLoop, AnswersBusyForBrokenAnswersAndNothingForLateOnes) {
    LocalServer server;
    start(server.port());
    struct Case {
        const char* path;
        const char* log;
        bool busy;
    };
    // Each case waits for a log text of its own, so the log need not be cleared between them.
    const Case cases[] = {
        {"empty", "HTTP response empty", true},
        {"huge", "HTTP response too large", true},
        {"cut", "HTTP response incomplete", true},
        {"slow", "HTTP timeout", false},
    };
    for(const Case& c : cases) {
        published_.clear();
        const auto started = std::chrono::steady_clock::now();
        submit("GET /api/"s + c.path + " HTTP/1.1\r\n\r\n");
        // Allows more than the 6 s for which the slow path holds its answer.
        ASSERT_TRUE(settle(20)) << c.path;
        EXPECT_TRUE(logged(c.log)) << c.path;
        if(c.busy) {
            ASSERT_EQ(published_.size(), 1u) << c.path;
            EXPECT_EQ(published_[0].response, kMqttHttpProxyBusy) << c.path;
        } else {
            EXPECT_TRUE(published_.empty()) << c.path;
            // The server answers after about 6 s, so the empty result needs the proxy to give up
            // before that, and this bound keeps it from giving up too early.
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
        }
    }
}

// A burst: a few at once at the server, the rest waiting in order, and beyond the queue, or past
// the deadline while waiting, the busy answer; every request answered.
TEST_F(MqttHttpProxyLoop, BoundsABurst) {
    LocalServer server;
    start(server.port());
    const std::string held = "GET /api/held HTTP/1.1\r\n\r\n";
    const size_t fits = kMqttHttpProxyActiveMax + kMqttHttpProxyWaitingMax;
    // Nothing runs the loop between these submissions, so no request can finish and free a place.
    // Exactly `fits` requests find room, and the three after them must overflow.
    for(size_t i = 0; i < fits; ++i) submit(held, "reply/" + std::to_string(i));
    for(size_t i = 0; i < 3; ++i) submit(held, "over/" + std::to_string(i));
    ASSERT_TRUE(settle(30));
    ASSERT_EQ(published_.size(), fits + 3);
    size_t ok = 0;
    for(const Published& p : published_) {
        const bool over = p.topic.rfind("over/", 0) == 0;
        // Compared as two booleans, this checks both directions: an overflowing request must be
        // answered busy and a fitting one must not. Searching backwards from position 0 can match
        // only at the start, so it tests the prefix.
        EXPECT_EQ(p.response == kMqttHttpProxyBusy, over) << p.topic;
        if(p.response == "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") ++ok;
    }
    // Counted separately because an answer that is not busy could still be a different failure.
    EXPECT_EQ(ok, fits);
    // An upper bound only: how many requests really overlap depends on timing, although the 200 ms
    // hold makes it likely.
    EXPECT_LE(server.most_at_once(), static_cast<int>(kMqttHttpProxyActiveMax));
    EXPECT_EQ(server.requests().size(), fits);

    // Past its deadline while it waited: never sent, answered busy.
    published_.clear();
    for(size_t i = 0; i < kMqttHttpProxyActiveMax; ++i) submit(held, "first/" + std::to_string(i));
    // The requests before it take all the active places, so this one has to wait, and its start
    // already lies a second beyond the timeout.
    submit(held, "stale", "c", kMqttHttpProxyTimeoutMs + 1000);
    ASSERT_TRUE(settle(30));
    ASSERT_EQ(published_.size(), kMqttHttpProxyActiveMax + 1);
    for(const Published& p : published_) EXPECT_EQ(p.response == kMqttHttpProxyBusy, p.topic == "stale") << p.topic;
    // The total includes the first burst. Had the stale request been sent, it would be one higher.
    EXPECT_EQ(server.requests().size(), fits + kMqttHttpProxyActiveMax);
}

TEST_F(MqttHttpProxyLoop, AnIdleLoopSleepsForItsTimeRatherThanSpins) {
    LocalServer server;
    start(server.port());
    // The proxy's thread calls this in a loop: returning at once would make it take a whole core.
    auto begin = std::chrono::steady_clock::now();
    mqtt_http_proxy_run_for(proxy_, 200);
    // The 50 ms of slack below the requested 200 allows for timer rounding while still exposing a
    // call that returns at once.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150)) << "before any request";
    // The local server has no branch for this path and closes without a byte. That is enough,
    // since what matters is the loop after a request has ended.
    submit("GET /api/status HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(settle());
    // These rounds add up to about 1.5 s, so that a timer left over from the request does not take
    // part in the measurement below.
    for(int i = 0; i < 30; i++) {
        mqtt_http_proxy_run_for(proxy_, 50); // past the end of the deadline sweep
    }
    begin = std::chrono::steady_clock::now();
    mqtt_http_proxy_run_for(proxy_, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150)) << "after the last request";
}

TEST_F(MqttHttpProxyLoop, NoServerIsARefusal) {
    uint16_t port = 0;
    {
        // The server lives just long enough to get a port from the kernel. Its destructor closes
        // the listener, so the connection attempt below finds nobody on that port.
        LocalServer gone;
        port = gone.port();
    }
    start(port);
    submit("GET /api/status HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(settle());
    ASSERT_EQ(published_.size(), 1u);
    // A failed connection gets the same answer as a request that fails the check, and not the busy
    // one.
    EXPECT_EQ(published_[0].response, "HTTP/1.1 422 Unprocessable Entity\r\n\r\n");
    EXPECT_TRUE(logged("Failed to process request"));
}

} // namespace
