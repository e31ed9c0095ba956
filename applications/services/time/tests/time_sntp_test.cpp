// The SNTP client: server addresses, NTP time across the 2036 era change, and exchanges with a
// fixture server (what is believed, what is ignored, what is an error) and with chronyd.

#include "time_sntp.h"

#include "chronyd.h"
#include "sntp_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int64_t kFreshBoardMs = 1767225600000;  // 2026-01-01 00:00:00
// 2030 still lies in NTP era 0: 1893456000 + 2208988800 = 4102444800 seconds, just under 2^32.
constexpr int64_t k2030Ms = 1893456000000;        // 2030-01-01 00:00:00
constexpr int64_t k2033Ms = 1988236800000;        // 2033-01-02 00:00:00
// 2040 lies in era 1: 2208988800 + 2208988800 = 4417977600 seconds since 1900, which leaves
// 123010304 after the wrap at 2^32.
constexpr int64_t k2040Ms = 2208988800000;        // 2040-01-01 00:00:00
// 2^32 seconds after 1900, in Unix time: 4294967296 - 2208988800 = 2085978496 s.
constexpr int64_t kEraChangeMs = 2085978496000;   // 2036-02-07 06:28:16, NTP seconds wrap to 0

// Milliseconds since 1970 from the host's real-time clock, the reference for the chronyd exchange.
int64_t host_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A device clock that stands still at a fresh board's start.
int64_t fresh_board(void*) {
    return kFreshBoardMs;
}

// The refusal callback, the third member, is left out here; only the refused-address test supplies
// one.
const SntpClock kFreshClock{fresh_board, nullptr};

// A valid address needs the udp scheme, a host without spaces or a user part, and a purely numeric
// port from 1 to 65535. There is no default port, so leaving it out is an error.
TEST(SntpUrl, Table) {
    struct Case {
        const char* url;
        bool valid;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"udp://pool.ntp.org:123", true, "pool.ntp.org", 123},
        {"udp://127.0.0.1:12123", true, "127.0.0.1", 12123},
        {"udp://time-a.example.com:65535", true, "time-a.example.com", 65535},
        {"udp://pool.ntp.org", false, "", 0},
        {"udp://pool.ntp.org:", false, "", 0},
        {"udp://:123", false, "", 0},
        {"udp://pool.ntp.org:0", false, "", 0},
        {"udp://pool.ntp.org:65536", false, "", 0},
        {"udp://pool.ntp.org:12a", false, "", 0},
        {"tcp://pool.ntp.org:123", false, "", 0},
        {"pool.ntp.org:123", false, "", 0},
        {"udp://pool ntp.org:123", false, "", 0},
        {"udp://user@pool.ntp.org:123", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& test : cases) {
        // Fresh for each row, so a host or port left by an earlier row cannot make a later one
        // pass.
        SntpServer server{};
        EXPECT_EQ(sntp_parse_url(test.url, &server), test.valid) << test.url;
        // For refused addresses the host and port columns are only fillers, and the output is not
        // checked.
        if (test.valid) {
            EXPECT_STREQ(server.host, test.host) << test.url;
            EXPECT_EQ(server.port, test.port) << test.url;
        }
    }
    // A host that does not fit is refused rather than cut.
    SntpServer server{};
    // kSntpHostSize letters leave no room for the terminating zero in a buffer of that size.
    EXPECT_FALSE(sntp_parse_url(("udp://" + std::string(kSntpHostSize, 'a') + ":123").c_str(), &server));
}

// An NTP timestamp holds seconds since 1900 in the upper 32 bits and a binary fraction in the
// lower 32. The seconds alone do not name the era, so the way back has to choose it: 0 must come
// back as 2036, not as 1900.
TEST(SntpTime, ConvertsAcrossTheEraChange) {
    struct Case {
        const char* what;
        int64_t unix_ms;
        uint32_t ntp_seconds;
    } cases[] = {
        {"1970", 0, 2208988800u},
        {"2026", kFreshBoardMs, 3976214400u},
        {"last second of era 0", kEraChangeMs - 1000, 0xFFFFFFFFu},
        {"first second of era 1", kEraChangeMs, 0},
        {"2040", k2040Ms, 123010304u},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const uint64_t ntp = sntp_ntp_from_unix_ms(test.unix_ms);
        EXPECT_EQ(ntp >> 32, test.ntp_seconds);
        EXPECT_EQ(sntp_unix_ms_from_ntp(ntp), test.unix_ms);
    }
    // Milliseconds survive the binary fraction both ways.
    for (int64_t millis : {1, 499, 500, 999}) {
        // One millisecond is 4294967.296 fraction units, so it has no exact form. Cutting off in
        // both directions would turn 1 ms into 4294967 units and then into 0 ms; one direction has
        // to make up for the loss. 500 ms is exact, at 2^31 units.
        EXPECT_EQ(sntp_unix_ms_from_ntp(sntp_ntp_from_unix_ms(k2040Ms + millis)), k2040Ms + millis);
    }
}

TEST(SntpRequest, IsAVersion4ClientRequestWithOurTransmitTime) {
    uint8_t packet[kSntpPacketSize];
    // Filled with ones so that any byte the builder leaves untouched shows up below.
    std::memset(packet, 0xFF, sizeof(packet));
    sntp_request_build(packet, 0x0102030405060708u);
    // 0x23 is 00 100 011 in binary: leap indicator 0, version 4, mode 3 (client).
    EXPECT_EQ(packet[0], 0x23);
    for (size_t i = 1; i < 40; i++) {
        EXPECT_EQ(packet[i], 0) << i;
    }
    // The transmit time takes the last eight bytes, most significant byte first, whatever the
    // host's byte order.
    const uint8_t transmit[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(packet + 40, transmit, 8), 0);
}

// ---- Against the fixture -------------------------------------------------------------------

struct Exchange {
    SntpResult result;
    int64_t time_ms;
    std::string error;
    int64_t elapsed_ms;
};

// Runs one exchange and gathers all its outputs. The default waits equal the service's own limits,
// and the default clock stands still in 2026, so a time in 2030 or later can only have come from
// the server.
Exchange query(const std::string& url, uint32_t answer_wait_ms = 3000, uint32_t limit_ms = 30000,
               const SntpClock& clock = kFreshClock) {
    Exchange exchange{};
    const char* error = nullptr;
    // The steady clock, because a correction of the host's time during the exchange would distort
    // the elapsed time.
    const auto start = std::chrono::steady_clock::now();
    exchange.result = sntp_query(url.c_str(), clock, answer_wait_ms, limit_ms, &exchange.time_ms, &error);
    exchange.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A std::string must not be built from a null pointer, so no error becomes an empty text.
    exchange.error = error != nullptr ? error : "";
    return exchange;
}

// The other fields keep the defaults of SntpAnswer, which the tests use as a genuine answer; each
// case then changes what it needs.
SntpAnswer at(int64_t unix_ms) {
    SntpAnswer answer;
    answer.unix_ms = unix_ms;
    return answer;
}

TEST(SntpExchange, AGenuineAnswerGivesTheServersTimeAlsoInEra1) {
    SntpFixture server;
    for (int64_t when : {k2030Ms, k2040Ms}) {
        server.script({sntp_reply(at(when))});
        const Exchange exchange = query(server.url());
        // Stops the test here, as the time means nothing without this result.
        ASSERT_EQ(exchange.result, SntpResultTime) << exchange.error;
        // Half the loopback round trip at most on top.
        EXPECT_GE(exchange.time_ms, when);
        EXPECT_LT(exchange.time_ms, when + 100);
    }
}

// Each of these comes first and must be passed over; the genuine answer after it counts.
TEST(SntpExchange, DatagramsThatAreNoAnswerToUsAreIgnored) {
    struct Case {
        const char* what;
        SntpAnswer answer;
        bool from_other_port;
    };
    // Starts from a genuine 2030 answer and spoils one property, so a case can only be passed over
    // for that property.
    auto bad = [](auto change) {
        SntpAnswer answer = at(k2030Ms);
        change(answer);
        return answer;
    };
    const Case cases[] = {
        {"from another port", at(k2030Ms), true},
        {"a wrong originate time", bad([](SntpAnswer& a) { a.echo_originate = false; }), false},
        {"mode 3", bad([](SntpAnswer& a) { a.mode = 3; }), false},
        {"version 2", bad([](SntpAnswer& a) { a.version = 2; }), false},
        {"a short datagram", bad([](SntpAnswer& a) { a.size = 47; }), false},
        {"no transmit time", bad([](SntpAnswer& a) { a.zero_transmit = true; }), false},
    };
    SntpFixture server;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Both replies are scripted for a single request: the client has to keep listening after
        // the first one.
        server.script({sntp_reply(test.answer, test.from_other_port), sntp_reply(at(k2033Ms))});
        const Exchange exchange = query(server.url());
        ASSERT_EQ(exchange.result, SntpResultTime) << exchange.error;
        // The spoiled replies say 2030 and the genuine one 2033, so the time tells which of them
        // was believed.
        EXPECT_GE(exchange.time_ms, k2033Ms);
        EXPECT_LT(exchange.time_ms, k2033Ms + 100);
    }
}

// Unlike the ignored datagrams, these do answer our request, so they end the exchange with an
// error.
TEST(SntpExchange, AnUnsynchronisedServerOrAnImpossibleTimeIsAnError) {
    struct Case {
        const char* what;
        SntpAnswer answer;
        const char* error;
    };
    auto answer = [](auto change) {
        SntpAnswer a = at(k2030Ms);
        change(a);
        return a;
    };
    // Strata 1 to 15 mark a synchronised server; 0 and 16 are the nearest values outside on each
    // side.
    const Case cases[] = {
        {"leap indicator 3", answer([](SntpAnswer& a) { a.leap = 3; }), "server not synchronised"},
        {"stratum 0", answer([](SntpAnswer& a) { a.stratum = 0; }), "server not synchronised"},
        {"stratum 16", answer([](SntpAnswer& a) { a.stratum = 16; }), "server not synchronised"},
        {"version 3 in 1999", answer([](SntpAnswer& a) {
             // Version 3 counts as an answer: the error is about the time, whereas version 2 would
             // have been passed over.
             a.version = 3;
             // 1999-12-31 23:59:59, one second before 2000.
             a.unix_ms = 946684799000;
         }),
         "time out of range"},
        {"2100", answer([](SntpAnswer& a) { a.unix_ms = 4102444800000; }), "time out of range"},
    };
    SntpFixture server;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        server.script({sntp_reply(test.answer)});
        const Exchange exchange = query(server.url());
        EXPECT_EQ(exchange.result, SntpResultError);
        EXPECT_EQ(exchange.error, test.error);
    }
}

TEST(SntpExchange, SilenceEndsAfterTheAnswerWaitAndTheLimitCutsItShort) {
    SntpFixture server;
    // An empty script: the fixture takes the request and sends nothing back.
    server.script({});
    Exchange exchange = query(server.url(), 3000, 30000);
    EXPECT_EQ(exchange.result, SntpResultNoAnswer);
    // 100 ms of slack below the 3000 ms wait; the upper bound is loose, for slow machines, yet far
    // from the 30 s limit.
    EXPECT_GE(exchange.elapsed_ms, 2900);
    EXPECT_LT(exchange.elapsed_ms, 10000);
    // The request is not repeated while waiting.
    EXPECT_EQ(server.requests(), 1);

    // The limit of 300 ms now runs out before the answer wait, which gives a different result: a
    // timeout instead of no answer.
    exchange = query(server.url(), 3000, 300);
    EXPECT_EQ(exchange.result, SntpResultTimeout);
    EXPECT_LT(exchange.elapsed_ms, 2900);
}

TEST(SntpExchange, ABadAddressIsAnErrorWithoutTraffic) {
    // The port is missing, so the address fails to parse and no fixture is needed.
    const Exchange exchange = query("udp://127.0.0.1");
    EXPECT_EQ(exchange.result, SntpResultError);
    EXPECT_EQ(exchange.error, "invalid server address");
}

// The caller's refusal is asked with the resolved address: only that address stays unsent to.
TEST(SntpExchange, ARefusedAddressIsAnErrorWithoutTraffic) {
    struct Case {
        const char* what;
        // The address comes in network byte order, hence the htonl in the comparisons.
        bool (*refuse)(uint32_t address);
        SntpResult result;
    };
    const Case cases[] = {
        {"the server's address refused", [](uint32_t a) { return a == htonl(INADDR_LOOPBACK); }, SntpResultError},
        {"another address refused", [](uint32_t a) { return a == htonl(0x0a000332); }, SntpResultTime},
    };
    SntpFixture server;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        server.script({sntp_reply(at(k2030Ms))});
        // The fixture lives through both cases, so the requests are counted as a difference.
        const int before = server.requests();
        const Exchange exchange = query(server.url(), 3000, 30000, SntpClock{fresh_board, nullptr, test.refuse});
        EXPECT_EQ(exchange.result, test.result) << exchange.error;
        EXPECT_EQ(server.requests() - before, test.result == SntpResultTime ? 1 : 0);
        if (test.result == SntpResultError) {
            EXPECT_EQ(exchange.error, "server on the board's simulated network, reachable in lab mode only");
        }
    }
}

// ---- Against chronyd ---------------------------------------------------------------------

TEST(SntpExchange, ChronydGivesTheHostsTime) {
    Chronyd chronyd;
    ASSERT_TRUE(chronyd.ok()) << chronyd.problem();
    const Exchange exchange = query(chronyd.url());
    ASSERT_EQ(exchange.result, SntpResultTime) << exchange.error;
    // The host time is read after the exchange, and the 100 ms cover that delay too. Doubles hold
    // millisecond counts of this size exactly.
    EXPECT_NEAR(static_cast<double>(exchange.time_ms), static_cast<double>(host_ms()), 100.0);
}

} // namespace
