#pragma once

// Our SNTP client (RFC 4330): one request on a UDP socket, the answer checked before it is
// believed, and NTP time converted with the era rule so that dates after February 2036 come out
// right. The pure steps are exposed for the tests; the time service uses sntp_query.
//
// IPv4 only, as the device's network stack. One exchange per call, on the calling thread; no
// state between calls.

#include <cstddef>
#include <cstdint>

constexpr size_t kSntpPacketSize = 48;
constexpr size_t kSntpHostSize = 64;

struct SntpServer {
    char host[kSntpHostSize];
    uint16_t port;
};

// "udp://" host ":" port, the port 1..65535; false for anything else.
bool sntp_parse_url(const char* url, SntpServer* server);

// NTP's 64-bit timestamp (seconds since 1900 in the high word, wrapping every 136 years, and the
// binary fraction in the low word) and Unix milliseconds. Seconds with the top bit clear belong to
// the era that starts in February 2036.
uint64_t sntp_ntp_from_unix_ms(int64_t unix_ms);
int64_t sntp_unix_ms_from_ntp(uint64_t ntp);

// A client request (version 4, mode 3) whose transmit time is `transmit`.
void sntp_request_build(uint8_t packet[kSntpPacketSize], uint64_t transmit);

enum SntpVerdict {
    // Not an answer to our request: short, not from a server, another version, another originate
    // time, no transmit time. The wait goes on.
    SntpVerdictIgnore,
    // An answer from a server that says it is not synchronised (leap indicator 3, stratum 0 or
    // above 15).
    SntpVerdictUnsynchronised,
    SntpVerdictTime,
};

struct SntpTimes {
    // The server's receive and transmit times, Unix milliseconds; receive is 0 when not given.
    int64_t receive_ms;
    int64_t transmit_ms;
};

SntpVerdict sntp_response_check(const uint8_t* data, size_t size, uint64_t sent_transmit, SntpTimes* times);

enum SntpResult {
    SntpResultTime,
    // `error` says why: a bad address, the host not found, the socket, an unsynchronised server, a
    // time outside the clock's years 2000..2099.
    SntpResultError,
    // No acceptable answer within the answer wait.
    SntpResultNoAnswer,
    // The whole exchange took longer than its limit.
    SntpResultTimeout,
};

struct SntpClock {
    // The device's clock, Unix milliseconds: the request's transmit time and the round trip.
    int64_t (*now_ms)(void* context);
    void* context;
    // May be NULL. True for a resolved server address (IPv4, network order) that must not be sent
    // to; the query then fails before anything is sent, with the reason in `error`.
    bool (*refuse_address)(uint32_t address);
};

// Resolves the host, sends one request and waits for its answer in steps of at most 1000 ms, up
// to `answer_wait_ms`, all within `limit_ms`. On SntpResultTime, `time_ms` is the server's time
// at the moment the answer arrived (its transmit time plus half the network delay). `error` (may
// be NULL) points to a constant text.
SntpResult sntp_query(const char* url, const SntpClock& clock, uint32_t answer_wait_ms, uint32_t limit_ms,
                      int64_t* time_ms, const char** error);
