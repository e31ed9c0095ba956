#pragma once

// A plain TCP client for the tests of the command line over TCP.

#include <cstdint>
#include <string>

namespace cli_test {

class TcpClient {
public:
    explicit TcpClient(uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Tells the server nothing more comes (a half close), as `nc -N` does; reading goes on.
    void finish_sending();
    // This end's port, by which the server's side of the connection can be found.
    uint16_t local_port() const;
    // Reads until `text` shows after what earlier reads consumed; true when it did. With
    // `pause_ms`, waits that long before each read (a slow reader).
    bool expect(const std::string& text, uint32_t timeout_ms = 10000, uint32_t pause_ms = 0);
    // As expect, and the text before the match in `before`.
    bool expect(const std::string& text, std::string* before, uint32_t timeout_ms = 10000);
    // What was read and not yet consumed.
    std::string unread() const { return received_.substr(consumed_); }
    // Reads until the server closes; true when it did within the time.
    bool wait_closed(uint32_t timeout_ms = 10000);
    void close();

private:
    int fd_ = -1;
    std::string received_;
    size_t consumed_ = 0;
};

// A TCP port on the loopback address that nothing listens on right now.
uint16_t free_port();

} // namespace cli_test
