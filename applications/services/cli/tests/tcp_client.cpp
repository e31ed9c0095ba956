/*
 * Drives one TCP connection to the loopback address and keeps the text it reads in a single
 * growing buffer. Both forms of expect and wait_closed append to that buffer, and a match moves
 * the consumed mark past itself, so a series of expects also checks order. A descriptor of -1
 * means closed: send then does nothing, while expect can still match text that arrived earlier.
 */
#include "tcp_client.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cli_test {

TcpClient::TcpClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves the descriptor at -1, which connected() reports as false.
    if(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) close();
}

TcpClient::~TcpClient() {
    close();
}

void TcpClient::send(const std::string& bytes) {
    size_t sent = 0;
    while(fd_ >= 0 && sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if(n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void TcpClient::finish_sending() {
    if(fd_ >= 0) shutdown(fd_, SHUT_WR);
}

uint16_t TcpClient::local_port() const {
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool TcpClient::expect(const std::string& text, uint32_t timeout_ms, uint32_t pause_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        // Searches again from the consumed mark after each read, so a text split over two reads is
        // found.
        const size_t at = received_.find(text, consumed_);
        if(at != std::string::npos) {
            consumed_ = at + text.size();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0 || fd_ < 0) return false;
        if(pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        pollfd p = {fd_, POLLIN, 0};
        // Waits at most 100 ms at a time, then goes round to check the deadline again.
        if(poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0) continue;
        // A slow reader also takes smaller pieces, so that the server's output backs up.
        char buffer[pause_ms > 0 ? 512 : 8192];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if(n <= 0) {
            // The next round searches once more, then returns false because the descriptor is -1.
            close();
            continue;
        }
        received_.append(buffer, static_cast<size_t>(n));
    }
}

bool TcpClient::expect(const std::string& text, std::string* before, uint32_t timeout_ms) {
    // Remembered first, because the inner expect moves the mark. On failure the mark and the
    // caller's string stay as they were.
    const size_t from = consumed_;
    if(!expect(text, timeout_ms)) return false;
    *before = received_.substr(from, consumed_ - text.size() - from);
    return true;
}

bool TcpClient::wait_closed(uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd_, POLLIN, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        // An orderly close gives 0 and a reset gives an error; both count as closed.
        if(n <= 0) return true;
        received_.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

void TcpClient::close() {
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one, and getsockname then tells which.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace cli_test
