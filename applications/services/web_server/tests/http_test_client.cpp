/*
 * Drives the server over real sockets, building requests and frames as bytes and cutting answers
 * out of a receive buffer. Reads go through fill(), which appends to buffer_; the public readers
 * then take what they need from its front and leave the rest for the next call, so HTTP and
 * WebSocket reads can follow each other on one connection. A failed receive is remembered in
 * reset_, which is how an orderly close is told from a reset. ServerRequests and the free
 * exchange() wrap this for tests that need one request per connection.
 */
#include "http_test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web_server_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative timeout as "wait for ever". Part of a
// millisecond is cut off, so 0.9 ms left counts as 0.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may have.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// Steps from one CRLF to the next, starting at the one that ends the status line, so that line is
// never taken for a header. For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" the first start is
// 15, the line is cut from 17 to 34, and the search stops at the last CRLF. The first match wins.
std::string Response::header(const std::string& name) const {
    const std::string wanted = lower(name) + ":";
    size_t start = head.find("\r\n");
    while(start != std::string::npos && start + 2 < head.size()) {
        const size_t end = head.find("\r\n", start + 2);
        const std::string line = head.substr(start + 2, end - start - 2);
        // The colon is part of `wanted`, so asking for "Content" does not match "Content-Length".
        if(lower(line.substr(0, wanted.size())) == wanted) {
            size_t value = wanted.size();
            while(value < line.size() && line[value] == ' ') value++;
            return line.substr(value);
        }
        start = end;
    }
    return "";
}

RawClient::RawClient(uint16_t port, const char* source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    // The local port stays 0, so the system picks a free one and only the source address is fixed.
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
       connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if(fd_ >= 0) close(fd_);
}

// One ::send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
// into a false result; without it SIGPIPE would end the test process.
bool RawClient::send(const std::string& bytes) {
    size_t sent = 0;
    while(sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if(n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Ends only the sending half: the server sees the end of the stream, while its answer can still be
// read here.
void RawClient::shutdown_send() {
    shutdown(fd_, SHUT_WR);
}

bool RawClient::fill(size_t count, uint32_t timeout_ms) {
    // One deadline for all reads, so a server that sends a byte now and then cannot stretch the
    // wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while(buffer_.size() < count) {
        pollfd p = {fd_, POLLIN, 0};
        if(poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        // Zero from recv is an orderly end, a negative value an error such as a reset. What
        // arrived earlier stays in buffer_ in both cases.
        if(n < 0) reset_ = true;
        if(n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

size_t RawClient::fill_until(const std::string& marker, uint32_t timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        const size_t found = buffer_.find(marker);
        if(found != std::string::npos) return found + marker.size();
        // Asking for one byte more than is held returns as soon as anything arrives. The search
        // then starts over from the front, so a marker split between two reads is still found.
        if(!fill(buffer_.size() + 1, static_cast<uint32_t>(remaining_ms(deadline)))) return std::string::npos;
    }
}

std::optional<Response> RawClient::read_response(uint32_t timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const size_t head_end = fill_until("\r\n\r\n", timeout_ms);
    if(head_end == std::string::npos) return std::nullopt;
    Response response;
    response.head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end);
    // "HTTP/1.1 200" has 12 characters and its status starts at offset 9; a shorter head has no
    // full status to read.
    if(response.head.size() < 12) return std::nullopt;
    response.status = std::atoi(response.head.c_str() + 9);
    // Without the header the text is "", which converts to 0, so the body is empty and nothing
    // more is waited for.
    const size_t length = static_cast<size_t>(std::strtoull(response.header("Content-Length").c_str(), nullptr, 10));
    if(!fill(length, static_cast<uint32_t>(remaining_ms(deadline)))) return std::nullopt;
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
}

std::optional<std::string> RawClient::read_exactly(size_t count, uint32_t timeout_ms) {
    if(!fill(count, timeout_ms)) return std::nullopt;
    std::string data = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return data;
}

bool RawClient::wait_ended(uint32_t timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while(remaining_ms(deadline) > 0) {
        if(!fill(buffer_.size() + 1, static_cast<uint32_t>(remaining_ms(deadline)))) {
            // fill() fails both on timeout and on an end. Time left over means that it was an end;
            // a recorded reset counts even if the deadline passed meanwhile.
            return remaining_ms(deadline) > 0 || reset_;
        }
    }
    return false;
}

bool RawClient::wait_closed(uint32_t timeout_ms) {
    return wait_ended(timeout_ms) && !reset_;
}

bool RawClient::ws_handshake(const std::string& path) {
    // The key of RFC 6455's example, with its known answer.
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if(!send(request)) return false;
    const size_t head_end = fill_until("\r\n\r\n", 10000);
    if(head_end == std::string::npos) return false;
    const std::string head = buffer_.substr(0, head_end);
    // Only the head is removed: a frame sent right behind it stays in buffer_ for ws_read().
    buffer_.erase(0, head_end);
    return head.rfind("HTTP/1.1 101", 0) == 0 && head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
}

bool RawClient::ws_send(uint8_t opcode, const std::string& payload) {
    std::string frame;
    // 0x80 marks the frame as final, so a message is always one frame: opcode 1 gives 0x81. In the
    // next byte the same bit says that the payload is masked, as a client's must be.
    frame.push_back(static_cast<char>(0x80 | opcode));
    if(payload.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
        // 126 announces a 16-bit length, high byte first: 300 bytes give 0xFE, 0x01, 0x2C. The
        // payload must therefore stay below 65536 bytes.
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    // The fixed seed gives the same sequence of masks in each run.
    static std::mt19937 random(42);
    uint8_t mask[4];
    for(uint8_t& byte : mask) byte = static_cast<uint8_t>(random());
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for(size_t i = 0; i < payload.size(); i++) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return send(frame);
}

std::optional<std::pair<uint8_t, std::string>> RawClient::ws_read(uint32_t timeout_ms) {
    // Bytes are removed only when the whole frame is there, so after a timeout a later call can
    // read the same frame. The timeout applies to each step, not to their sum.
    if(!fill(2, timeout_ms)) return std::nullopt;
    const uint8_t opcode = static_cast<uint8_t>(buffer_[0]) & 0x0F;
    size_t length = static_cast<uint8_t>(buffer_[1]) & 0x7F;
    size_t header = 2;
    if(length == 126) {
        if(!fill(4, timeout_ms)) return std::nullopt;
        length = (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
        header = 4;
    }
    if(!fill(header + length, timeout_ms)) return std::nullopt;
    std::string payload = buffer_.substr(header, length);
    buffer_.erase(0, header + length);
    return std::make_pair(opcode, payload);
}

Response exchange(uint16_t port, const std::string& request, uint32_t timeout_ms) {
    RawClient client(port);
    if(!client.send(request)) return Response{};
    return client.read_response(timeout_ms).value_or(Response{});
}

std::string request_head(const std::string& method, const std::string& target, uint64_t length) {
    return method + " " + target + " HTTP/1.1\r\nHost: device\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::unique_ptr<RawClient> ServerRequests::connect() const {
    auto client = std::make_unique<RawClient>(server_port());
    // An EXPECT does not stop the test, so the client is returned even when it could not connect.
    EXPECT_TRUE(client->connected());
    return client;
}

Response ServerRequests::exchange(const std::string& request) const {
    // The qualified name is needed: inside the class, a plain exchange() would find only the
    // member.
    return web_server_test::exchange(server_port(), request, answer_wait_ms());
}

Response ServerRequests::get(const std::string& target) const {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: device\r\n\r\n");
}

Response ServerRequests::post(const std::string& target, const std::string& body, const std::string& method) const {
    return exchange(request_head(method, target, body.size()) + body);
}

} // namespace web_server_test
