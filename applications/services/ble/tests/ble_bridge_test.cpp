// The HTTP bridge with the Bluetooth LE service and the board's co-processor over the real link,
// the test playing the central through the model's control commands, against Python's
// ThreadingHTTPServer on a loopback port of the test's (KORVANE_HTTP_PORT). One world per
// scenario process.

#include "ble_transports_world.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <thread>

namespace {

using namespace ble_test;
using Bytes = std::vector<uint8_t>;

// Gives the digest as hex text, the form in which the server's /body answer is compared.
std::string sha256_hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return to_hex(std::vector<uint8_t>(digest, digest + sizeof digest));
}

// The pattern repeats every 26 bytes while a full packet holds 237, which is 9 * 26 + 3. Each
// packet therefore starts three letters after the one before, and a lost or swapped packet shows
// in the comparison.
std::string letters(size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += static_cast<char>('a' + i % 26);
    }
    return out;
}

// The body of a reply that the server wrote as a whole of `total` bytes.
bool is_raw_reply(const std::string& reply, size_t total) {
    // `total` counts the headers too, so the expected body is what remains after them and the four
    // bytes of the blank line. The test for npos comes before the arithmetic that uses `body`.
    const size_t body = reply.find("\r\n\r\n");
    return reply.size() == total && body != std::string::npos
           && reply.substr(body + 4) == letters(total - body - 4);
}

// One central goes through sessions in a fixed order, so the session numbers below depend on every
// request before them: each reply ends a session and the next number is awaited before the next
// request. w.end finishes the process with the verdict.
[[noreturn]] void requests_and_sessions() {
    HttpServer server;
    BleWorld w(false, nullptr, &ble_transports_of_device);
    Verdict verdict;
    Central central(w);
    verdict.check(server.start(), "the test's server listens");
    verdict.check(central.connect(), "a central is connected");
    // The bridge connects once it runs; the first request waits for nothing.

    // A 600-byte reply: three writes of 237, 237 and 126 bytes.
    central.write("GET /raw/600 HTTP/1.0\r\n\r\n");
    std::string reply;
    verdict.check(central.receive(&reply, [](const std::string& r) { return r.size() >= 600; }), "600 bytes arrive");
    verdict.check(is_raw_reply(reply, 600), "as the server wrote them");
    // Checks the split itself, which the joined text cannot show: 237 + 237 + 126 = 600.
    verdict.check(central.tx_sizes() == std::vector<size_t>{237, 237, 126}, "in writes of 237, 237 and 126 bytes");
    // The server closed: the next session is announced.
    verdict.check(central.wait_session(2), "Uart Cnt announces session 2");

    // 64 KiB whole and in order.
    central.clear();
    // At 237 bytes a write this reply takes 277 writes, 276 full ones and one of 124 bytes, hence
    // the longer time limit.
    central.write("GET /raw/65536 HTTP/1.0\r\n\r\n");
    verdict.check(central.receive(&reply, [](const std::string& r) { return r.size() >= 65536; }, 60000),
                  "64 KiB arrive");
    verdict.check(is_raw_reply(reply, 65536), "whole and in order");
    verdict.check(central.wait_session(3), "session 3");

    // A POST body of ten chunks reaches the server whole.
    const std::string body = letters(10 * 237 - 40);
    // The body has 2330 bytes and the headers 45, so the request is 2375 bytes long, just over ten
    // full chunks of 237.
    const std::string head = "POST /body HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    central.clear();
    central.write(head + body);
    verdict.check(central.written_chunks() >= 10, "the request took ten chunks at least");
    // The digest covers content and order, so a body of the right length with chunks mixed up
    // would fail.
    const std::string expected = std::to_string(body.size()) + " " + sha256_hex(body);
    verdict.check(central.receive(&reply, [&](const std::string& r) { return r.find(expected) != std::string::npos; }),
                  "the server answers with the body's length and digest");
    verdict.check(central.wait_session(4), "session 4");

    // A server that refuses the body as soon as the headers are in: the reply arrives while the
    // body still comes, and nothing waits out a timeout.
    central.clear();
    const std::string big = letters(8 * 237);
    central.write("POST /limited HTTP/1.0\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    verdict.check(central.receive(&reply, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }),
                  "the early reply arrives");
    // rfind with position 0 matches only at the very start of the reply.
    verdict.check(reply.rfind("HTTP/1.0 413", 0) == 0, "413");
    verdict.check(central.wait_session(5), "the session ends");

    // The central's session writes.
    struct SessionWrite {
        // Built with an explicit length below, because the values contain zero bytes at which a
        // plain C string would end.
        std::string value;
        const char* warning;
    };
    // Only four zero bytes reset the session. A nonzero number and a value of three bytes are each
    // refused with a warning of their own.
    const SessionWrite writes[] = {
        {std::string("\x05\x00\x00\x00", 4), "Session not 0, ignore"},
        {std::string("\x00\x00\x00", 3), "Wrong session data size"},
        {std::string("\x00\x00\x00\x00", 4), "Session reset from remote"},
    };
    for (const SessionWrite& write : writes) {
        // Counted before the write, so that exactly one new line is required whatever the log
        // already holds.
        const size_t before = w.log.count(write.warning);
        verdict.check(central.write_session(write.value), write.warning);
        verdict.check(w.world.wait_for([&] { return w.log.count(write.warning) == before + 1; }), write.warning);
    }
    verdict.check(central.wait_session(1), "after the reset, the next session is 1");
    // The full list also proves that the two refused writes announced no session.
    verdict.check(central.sessions_seen() == std::vector<uint32_t>{2, 3, 4, 5, 1}, "and nothing else was announced");
    central.clear();
    central.write("GET /raw/300 HTTP/1.0\r\n\r\n");
    verdict.check(central.receive(&reply, [](const std::string& r) { return r.size() >= 300; }) && is_raw_reply(reply, 300),
                  "the next request works");
    verdict.check(w.log.count("Session reset by timeout") == 0, "no timeout anywhere");

    // Disabled and enabled again: a bridge of its own.
    Ble* ble = w.ble.load();
    // The bridge is stopped with the service and the central connects anew, so the next request
    // cannot be served by anything left from the old sessions.
    verdict.check(w.firmware<bool>([&] { return ble_stop(ble); }), "Bluetooth LE disabled");
    verdict.check(central.connect(), "enabled again, the central is back");
    central.clear();
    central.write("GET /raw/400 HTTP/1.0\r\n\r\n");
    verdict.check(central.receive(&reply, [](const std::string& r) { return r.size() >= 400; }) && is_raw_reply(reply, 400),
                  "the new bridge answers");
    server.stop();
    w.end(verdict);
}

// Covers two ways in which a reply cannot be delivered: acknowledgements that do not come, which
// end the session after a wait, and a refused write, which must end it without one.
[[noreturn]] void unacknowledged_replies_reset_the_session() {
    HttpServer server;
    BleWorld w(false, nullptr, &ble_transports_of_device);
    Verdict verdict;
    Central central(w);
    verdict.check(server.start(), "the test's server listens");
    verdict.check(central.connect(), "a central is connected");
    verdict.check(fault(w, "hold_acks"), "acknowledgements held");
    const auto sent = Clock::now();
    central.write("GET /raw/600 HTTP/1.0\r\n\r\n");
    verdict.check(w.world.wait_for([&] { return w.log.count("Session reset by timeout") == 1; }, 15000),
                  "Session reset by timeout");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    // The lower bound rules out a reset that came for another reason than the wait; the upper one
    // leaves room for a slow machine.
    verdict.check(waited >= 3500 && waited < 8000, ("after about 4 s, not " + std::to_string(waited) + " ms").c_str());
    verdict.check(central.wait_session(1), "the next session is announced");
    verdict.check(fault(w, "clear"), "acknowledgements flow again");
    // The Uart Tx write given up above is freed at its own deadline.
    std::string reply;
    bool answered = false;
    // An attempt may fail while the abandoned write still occupies the characteristic, so up to
    // three are made and one good answer is enough.
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        central.clear();
        central.write("GET /raw/300 HTTP/1.0\r\n\r\n");
        answered = central.receive(&reply, [](const std::string& r) { return r.size() >= 300; }, 8000)
                   && is_raw_reply(reply, 300);
        if (!answered) {
            // The result is not checked; this only gives the bridge time before the next attempt.
            central.wait_session(0, 8000);
        }
    }
    verdict.check(answered, "a request after the reset is answered");

    // A "Uart Tx" write the service refuses (the Nordic UART failed) ends the session at once.
    const size_t timeouts = w.log.count("Session reset by timeout");
    const Bytes failed = ble_frame_build(false, BleServiceCommandUpdate, BleServiceIndexNordicUart, 0,
                                         BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, {});
    verdict.check(w.command_ok(R"({"cmd":"coprocessor_send","channel":5,"data":")" + to_hex(failed) + R"("})"),
                  "a failed Nordic UART frame");
    // The request must wait for this status, or its reply could still be written before the
    // failure takes effect.
    verdict.check(w.wait_status(BleServiceStatusError), "the service is in Error");
    const auto refused_from = Clock::now();
    central.write("GET /raw/300 HTTP/1.0\r\n\r\n");
    verdict.check(w.world.wait_for([&] { return w.log.count("Uart Tx refused, session reset") == 1; }),
                  "Uart Tx refused, session reset");
    // The limit lies below the 3500 ms that the timeout path needs at least, so the two paths
    // cannot be confused.
    verdict.check(Clock::now() - refused_from < std::chrono::milliseconds(3000), "at once, not after 4 s");
    verdict.check(w.log.count("Session reset by timeout") == timeouts, "no timeout");
    server.stop();
    w.end(verdict);
}

// The central connects while no server listens. The bridge has to keep trying at a steady pace and
// then serve the first request without a new connection from the central.
[[noreturn]] void a_server_that_comes_late() {
    HttpServer server;
    BleWorld w(false, nullptr, &ble_transports_of_device);
    vexo_log_set_level(VexoLogLevelDebug);
    Verdict verdict;
    Central central(w);
    verdict.check(central.connect(), "a central is connected");
    const size_t before = w.log.count("Connect failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const size_t tries = w.log.count("Connect failed") - before;
    // One try a second makes three or four in 3.5 s; the range allows one more or one less.
    verdict.check(tries >= 2 && tries <= 5, ("about one try a second, not " + std::to_string(tries)).c_str());
    verdict.check(server.start(), "the server comes up");
    // Written right after the server starts, so the request may arrive before the bridge's next
    // try and must then be kept until it connects.
    central.write("GET /raw/300 HTTP/1.0\r\n\r\n");
    std::string reply;
    verdict.check(central.receive(&reply, [](const std::string& r) { return r.size() >= 300; }) && is_raw_reply(reply, 300),
                  "the first request after it is answered");
    server.stop();
    w.end(verdict);
}

// EXPECT_EXIT runs the scenario in a child process, so each one gets a fresh world, and exit code
// 0 is its pass.
TEST(BleBridgeDeathTest, RequestsAndSessions) {
    EXPECT_EXIT(requests_and_sessions(), ::testing::ExitedWithCode(0), "");
}

TEST(BleBridgeDeathTest, UnacknowledgedRepliesResetTheSession) {
    EXPECT_EXIT(unacknowledged_replies_reset_the_session(), ::testing::ExitedWithCode(0), "");
}

// The debug log level that this scenario sets ends with its process and does not reach the other
// tests.
TEST(BleBridgeDeathTest, AServerThatComesLate) {
    EXPECT_EXIT(a_server_that_comes_late(), ::testing::ExitedWithCode(0), "");
}

} // namespace
