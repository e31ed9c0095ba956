/*
 * Asks one SNTP server for the time over UDP and turns its answer into Unix milliseconds,
 * corrected for the network delay. sntp_query drives the exchange: it parses the address, resolves
 * the host, sends a request stamped with the caller's clock and polls until an accepted answer, an
 * error or a deadline ends the wait. The stamp it sent must come back in the answer, which ties
 * the request builder to the response check. Deadlines run on the steady clock, so setting the
 * device's clock does not move them.
 */
#include "time_sntp.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kScheme = "udp://";
// Seconds from 1900-01-01 (NTP's epoch) to 1970-01-01.
constexpr int64_t kNtpToUnixSeconds = 2208988800;
constexpr int64_t kEraSeconds = int64_t{1} << 32;
constexpr uint8_t kVersion = 4;
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kLeapUnsynchronised = 3;
constexpr uint8_t kStratumMax = 15;
constexpr uint32_t kPollStepMs = 1000;
// The years the clock's calendar registers can hold.
constexpr int64_t kClockFirstMs = 946684800000;  // 2000-01-01
constexpr int64_t kClockEndMs = 4102444800000;   // 2100-01-01

uint64_t read_be64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void write_be64(uint8_t* bytes, uint64_t value) {
    // Filled from the last byte backwards, because the lowest byte of the value is taken first and
    // network order puts it last.
    for (int i = 7; i >= 0; i--) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Closes the socket however the exchange ends.
struct Socket {
    // -1 means no socket, so a failed socket() leaves nothing to close.
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Stores only the pointer, so the text must outlive the call, as string literals do.
SntpResult fail(const char* text, const char** error) {
    if (error != nullptr) {
        *error = text;
    }
    return SntpResultError;
}

using Clock = std::chrono::steady_clock;

uint32_t ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The sign is tested before the cast: a deadline missed by 5 ms gives -5, which as uint32_t
    // would be a wait of about 49 days. 0 means the deadline has passed or less than a millisecond
    // is left.
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

} // namespace

bool sntp_parse_url(const char* url, SntpServer* server) {
    const size_t scheme = std::strlen(kScheme);
    if (url == nullptr || std::strncmp(url, kScheme, scheme) != 0) {
        return false;
    }
    const char* host = url + scheme;
    // Splits at the last colon; an earlier one stays in the host and is refused by the character
    // check below.
    const char* colon = std::strrchr(host, ':');
    if (colon == nullptr || colon == host || static_cast<size_t>(colon - host) >= sizeof(server->host)) {
        return false;
    }
    const char* digits = colon + 1;
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow; 65536 and above
    // are refused after the loop.
    if (*digits == '\0' || std::strlen(digits) > 5) {
        return false;
    }
    uint32_t port = 0;
    for (const char* c = digits; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        port = port * 10 + static_cast<uint32_t>(*c - '0');
    }
    if (port == 0 || port > 65535) {
        return false;
    }
    for (const char* c = host; c < colon; c++) {
        // A host name or a dotted quad; nothing that a resolver could take for something else.
        const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                             *c == '.' || *c == '-';
        if (!allowed) {
            return false;
        }
    }
    // The output is written only after every check has passed, so a refused address leaves
    // `server` untouched.
    const size_t length = static_cast<size_t>(colon - host);
    std::memcpy(server->host, host, length);
    server->host[length] = '\0';
    server->port = static_cast<uint16_t>(port);
    return true;
}

uint64_t sntp_ntp_from_unix_ms(int64_t unix_ms) {
    // Rounds towards the past, so that the milliseconds stay in 0..999: -1 gives second -1 and 999
    // ms, where a plain division would give second 0 and -1 ms.
    const int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
    const int64_t millis = unix_ms - seconds * 1000;
    const auto ntp_seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds + kNtpToUnixSeconds));
    // Rounded up, so that reading it back (which rounds down) gives the same millisecond.
    const uint64_t fraction = ((static_cast<uint64_t>(millis) << 32) + 999) / 1000;
    return (static_cast<uint64_t>(ntp_seconds) << 32) | fraction;
}

int64_t sntp_unix_ms_from_ntp(uint64_t ntp) {
    auto seconds = static_cast<int64_t>(ntp >> 32);
    // Example: 0 seconds becomes 4294967296, less 2208988800 is 2085978496, a moment in February
    // 2036. The rule covers January 1968 to February 2104.
    if ((seconds & 0x80000000) == 0) {
        seconds += kEraSeconds;
    }
    const auto millis = static_cast<int64_t>(((ntp & 0xFFFFFFFFu) * 1000) >> 32);
    return (seconds - kNtpToUnixSeconds) * 1000 + millis;
}

void sntp_request_build(uint8_t packet[kSntpPacketSize], uint64_t transmit) {
    std::memset(packet, 0, kSntpPacketSize);
    packet[0] = static_cast<uint8_t>((kVersion << 3) | kModeClient);
    // The server copies these eight bytes to offset 24 of its answer, where sntp_response_check
    // compares them.
    write_be64(packet + 40, transmit);
}

SntpVerdict sntp_response_check(const uint8_t* data, size_t size, uint64_t sent_transmit, SntpTimes* times) {
    if (size < kSntpPacketSize) {
        return SntpVerdictIgnore;
    }
    const uint8_t leap = data[0] >> 6;
    const uint8_t version = (data[0] >> 3) & 0x7;
    const uint8_t mode = data[0] & 0x7;
    const uint8_t stratum = data[1];
    const uint64_t originate = read_be64(data + 24);
    const uint64_t receive = read_be64(data + 32);
    const uint64_t transmit = read_be64(data + 40);
    // Tested before the server's state, so that a stray packet or a late answer to an earlier
    // request is skipped and cannot end the wait with an error.
    if (mode != kModeServer || (version != 3 && version != 4) || originate != sent_transmit || transmit == 0) {
        return SntpVerdictIgnore;
    }
    if (leap == kLeapUnsynchronised || stratum == 0 || stratum > kStratumMax) {
        return SntpVerdictUnsynchronised;
    }
    // 0 is kept as "not given"; converted, it would turn into a date in 2036.
    times->receive_ms = receive != 0 ? sntp_unix_ms_from_ntp(receive) : 0;
    times->transmit_ms = sntp_unix_ms_from_ntp(transmit);
    return SntpVerdictTime;
}

SntpResult sntp_query(const char* url, const SntpClock& clock, uint32_t answer_wait_ms, uint32_t limit_ms,
                      int64_t* time_ms, const char** error) {
    // Taken before the host is resolved, so that a slow lookup uses up part of the limit.
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(limit_ms);
    SntpServer server{};
    if (!sntp_parse_url(url, &server)) {
        return fail("invalid server address", error);
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return fail("cannot resolve host", error);
    }
    sockaddr_in address{};
    // Only the first address found is used; it is copied out because the next line frees the list.
    std::memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    address.sin_port = htons(server.port);
    if (clock.refuse_address != nullptr && clock.refuse_address(address.sin_addr.s_addr)) {
        return fail("server on the board's simulated network, reachable in lab mode only", error);
    }
    // The lookup cannot be cut short from here, so the limit is checked once it returns, before
    // anything is sent.
    if (ms_left(limit) == 0) {
        return SntpResultTimeout;
    }

    Socket socket_;
    socket_.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_.fd < 0) {
        return fail("socket error", error);
    }
    uint8_t request[kSntpPacketSize];
    // One reading serves twice: as the stamp the answer must repeat and as the start of the round
    // trip.
    const int64_t sent_ms = clock.now_ms(clock.context);
    const uint64_t transmit = sntp_ntp_from_unix_ms(sent_ms);
    sntp_request_build(request, transmit);
    if (sendto(socket_.fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof(address)) != static_cast<ssize_t>(sizeof(request))) {
        return fail("socket error", error);
    }

    const Clock::time_point answer_deadline = Clock::now() + std::chrono::milliseconds(answer_wait_ms);
    while (true) {
        const uint32_t wait = std::min({kPollStepMs, ms_left(answer_deadline), ms_left(limit)});
        if (wait == 0) {
            // The overall limit is looked at first, so when both deadlines have passed the result
            // is a timeout.
            return ms_left(limit) == 0 ? SntpResultTimeout : SntpResultNoAnswer;
        }
        pollfd waiting{socket_.fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(wait));
        // A step that ran out or was interrupted is no failure; the loop works out the time left
        // and waits again.
        if (ready <= 0) {
            continue;
        }
        uint8_t answer[512];
        sockaddr_in from{};
        socklen_t from_size = sizeof(from);
        // MSG_DONTWAIT keeps the call from blocking past the deadlines if the datagram that poll
        // reported is gone by now.
        const ssize_t size =
            recvfrom(socket_.fd, answer, sizeof(answer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_size);
        // Read before the checks, so that their time does not count as network delay.
        const int64_t received_ms = clock.now_ms(clock.context);
        if (size < 0 || from_size != sizeof(from) || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != address.sin_addr.s_addr || from.sin_port != address.sin_port) {
            continue;
        }
        SntpTimes times{};
        switch (sntp_response_check(answer, static_cast<size_t>(size), transmit, &times)) {
        case SntpVerdictIgnore:
            continue;
        case SntpVerdictUnsynchronised:
            return fail("server not synchronised", error);
        case SntpVerdictTime:
            break;
        }
        // The server's time when it answered, plus half the round trip without its own time.
        int64_t delay = received_ms - sent_ms;
        // Sent at 1000, received at 1100, held by the server for 20 ms: the delay is 80, so 40 is
        // added to the transmit time. Without usable server times the whole 100 counts. A negative
        // delay, as when the clock was set back meanwhile, is taken as 0.
        if (times.receive_ms != 0 && times.receive_ms <= times.transmit_ms) {
            delay -= times.transmit_ms - times.receive_ms;
        }
        const int64_t now = times.transmit_ms + std::max<int64_t>(delay, 0) / 2;
        if (now < kClockFirstMs || now >= kClockEndMs) {
            return fail("time out of range", error);
        }
        *time_ms = now;
        return SntpResultTime;
    }
}
