#pragma once

// A WebSocket client on Boost.Beast for the state stream's test and benchmark: it connects to
// 127.0.0.1, upgrades on a path, and either reads every message on a thread of its own (noting
// when each arrived) or reads nothing at all, as a client that has stopped reading.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace web_server_test {

using WsClock = std::chrono::steady_clock;

class WsTestClient {
public:
    // Called on the client's thread for every binary or text message, with its time of arrival.
    using OnMessage = std::function<void(const uint8_t* data, size_t size, WsClock::time_point at)>;

    // Connects and upgrades (blocking); `receive_buffer` > 0 bounds the socket's receive buffer
    // (set before connecting). Without `on_message` the client never reads.
    WsTestClient(uint16_t port, const std::string& path, OnMessage on_message, int receive_buffer = 0);
    ~WsTestClient();
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    // False when the upgrade failed.
    bool connected() const;
    // Queues a text message.
    void send_text(const std::string& text);
    // Starts reading (for a client made without reading, which then reads with this callback).
    void start_reading(OnMessage on_message);
    // The close code the server sent (0: none yet); set once the connection ended.
    int close_code() const;
    bool ended() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace web_server_test
