#pragma once

// A plain TCP client that speaks HTTP/1.1 and WebSocket frames by hand, for the server's tests:
// independent of the server's own library, so a fault in one cannot hide in the other.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace web_server_test {

struct Response {
    int status = 0;
    std::string head;
    std::string body;
    // The value of header `name` (any letter case), or "" without one.
    std::string header(const std::string& name) const;
};

class RawClient {
public:
    // Connects to 127.0.0.1:`port` from `source` (another loopback address plays a peer on the
    // network).
    explicit RawClient(uint16_t port, const char* source = "127.0.0.1");
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the peer is gone (reset or closed).
    bool send(const std::string& bytes);
    void shutdown_send();
    // One response: head, then a body of its Content-Length. Nothing when it does not come in
    // time or the connection ends first.
    std::optional<Response> read_response(uint32_t timeout_ms = 10000);
    // Exactly `count` bytes.
    std::optional<std::string> read_exactly(size_t count, uint32_t timeout_ms = 10000);
    // True when the server closes (an orderly end, not a reset) within the time.
    bool wait_closed(uint32_t timeout_ms = 10000);
    // True when the server ended the connection in any way within the time.
    bool wait_ended(uint32_t timeout_ms = 10000);

    // WebSocket: the handshake on `path`, then masked frames out and frames in.
    bool ws_handshake(const std::string& path);
    bool ws_send(uint8_t opcode, const std::string& payload);
    // The next frame: its opcode and payload.
    std::optional<std::pair<uint8_t, std::string>> ws_read(uint32_t timeout_ms = 10000);

private:
    // Fills buffer_ until it holds `count` bytes; false on timeout or end.
    bool fill(size_t count, uint32_t timeout_ms);
    // Reads into buffer_ until `marker` appears; its position after the marker, or npos.
    size_t fill_until(const std::string& marker, uint32_t timeout_ms);

    int fd_ = -1;
    std::string buffer_;
    bool reset_ = false;
};

// One request on a connection of its own: its response, or status 0 when the connection fails or
// nothing comes in time.
Response exchange(uint16_t port, const std::string& request, uint32_t timeout_ms = 10000);

// A request's head, its body of `length` bytes to follow.
std::string request_head(const std::string& method, const std::string& target, uint64_t length);

// Requests to the server a fixture owns, each on a connection of its own: the fixture names the
// server's port and how long an answer may take.
class ServerRequests {
protected:
    virtual ~ServerRequests() = default;
    virtual uint16_t server_port() const = 0;
    virtual uint32_t answer_wait_ms() const = 0;

    // A connection the caller drives itself (expected to be made).
    std::unique_ptr<RawClient> connect() const;
    Response exchange(const std::string& request) const;
    Response get(const std::string& target) const;
    Response post(const std::string& target, const std::string& body = "", const std::string& method = "POST") const;
};

} // namespace web_server_test
