/*
 * Answers SNTP requests on a loopback socket from a thread of its own. The test's thread sets the
 * script and the hold under the mutex; the serving thread counts a request, waits out a hold,
 * copies the script and then sends each reply to the client. Requests under 48 bytes are dropped
 * uncounted.
 */
#include "sntp_fixture.h"

#include <time_sntp.h>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int bound_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return fd;
}

// Most significant byte first: 0x0102 ends up as 1 in bytes[6] and 2 in bytes[7].
void write_be64(uint8_t* bytes, uint64_t value) {
    for (int i = 7; i >= 0; i--) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

} // namespace

SntpReply sntp_reply(const SntpAnswer& answer, bool from_other_port) {
    SntpReply reply;
    reply.from_other_port = from_other_port;
    reply.make = [answer](const uint8_t* request) {
        // At least 48 bytes, so the fixed offsets below stay in range even for a shorter answer;
        // the resize at the end cuts it to its size.
        std::vector<uint8_t> bytes(std::max<size_t>(answer.size, 48), 0);
        // Leap 3, version 4 and mode 4 give 0xC0 | 0x20 | 0x04 = 0xE4.
        bytes[0] = static_cast<uint8_t>((answer.leap << 6) | (answer.version << 3) | answer.mode);
        bytes[1] = answer.stratum;
        std::memcpy(bytes.data() + 24, request + 40, 8);
        if (!answer.echo_originate) {
            bytes[31] ^= 0x01;
        }
        const uint64_t now = sntp_ntp_from_unix_ms(answer.unix_ms);
        write_be64(bytes.data() + 32, now);
        write_be64(bytes.data() + 40, answer.zero_transmit ? 0 : now);
        bytes.resize(answer.size);
        return bytes;
    };
    return reply;
}

SntpFixture::SntpFixture() {
    fd_ = bound_socket();
    other_fd_ = bound_socket();
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

SntpFixture::~SntpFixture() {
    // Set before release(), so that a thread held back wakes, sees it and returns without
    // replying; the sockets close only after the join.
    stop_ = true;
    release();
    thread_.join();
    close(fd_);
    close(other_fd_);
}

void SntpFixture::script(std::vector<SntpReply> replies) {
    std::lock_guard guard(mutex_);
    replies_ = std::move(replies);
}

void SntpFixture::hold() {
    std::lock_guard guard(mutex_);
    held_ = true;
}

void SntpFixture::release() {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::string SntpFixture::url() const {
    return "udp://127.0.0.1:" + std::to_string(port_);
}

void SntpFixture::serve() {
    while (!stop_) {
        pollfd waiting{fd_, POLLIN, 0};
        if (poll(&waiting, 1, 50) != 1) {
            continue;
        }
        uint8_t request[512];
        sockaddr_in client{};
        socklen_t client_size = sizeof(client);
        const ssize_t size = recvfrom(fd_, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&client), &client_size);
        if (size < 48) {
            continue;
        }
        requests_++;
        std::vector<SntpReply> replies;
        {
            std::unique_lock guard(mutex_);
            waiting_ = held_;
            released_.wait(guard, [this] { return !held_; });
            waiting_ = false;
            // Copied after the hold, so a script set meanwhile applies to the held request, and
            // the sends run without the lock.
            replies = replies_;
        }
        if (stop_) {
            return;
        }
        for (const SntpReply& reply : replies) {
            const std::vector<uint8_t> bytes = reply.make(request);
            sendto(reply.from_other_port ? other_fd_ : fd_, bytes.data(), bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&client), client_size);
        }
    }
}
