// The publisher's rate limiter against explicit timestamps: no clock, thread or file. Each row is
// one request and what it must return and leave counted; "none" rows expect no wait at all.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <rate_limiter.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

constexpr uint32_t kNone = RATE_LIMITER_NO_WAIT;

uint32_t packets_sent = 0;

bool send_always(void*, bool) {
    packets_sent++;
    return true;
}

bool send_if_heartbeat(void*, bool heartbeat) {
    if(!heartbeat) return false;
    packets_sent++;
    return true;
}

struct Row {
    time_t now_ms;
    bool heartbeat;
    uint32_t returns;
    uint32_t packets_sent;
};

constexpr Row kUnlimited[] = {
    {1000, false, kNone, 1},
    {2000, false, kNone, 2},
};

constexpr Row kLimited[] = {
    {2000, false, kNone, 1},
    {2001, false, kNone, 2},
    {2002, false, kNone, 3},
    // Refused: the wait runs to the end of the window opened at 2000.
    {2003, false, 997, 3},
    {2010, false, 990, 3},
    // The caller comes back after the wait it was given: a new window opens at 3000.
    {3000, false, kNone, 4},
    {3010, false, kNone, 5},
    {3020, false, kNone, 6},
    {3030, false, 970, 6},
    {4000, false, kNone, 7},
    {4050, false, kNone, 8},
    // After a long gap the window restarts at the call, not at 5000.
    {6500, false, kNone, 9},
    {6510, false, kNone, 10},
    {6520, false, kNone, 11},
    {6530, false, 970, 11},
};

constexpr Row kNoData[] = {
    {2000, true, kNone, 1},
    // Nothing to send uses no quota and needs no wait.
    {2010, false, kNone, 1},
    {2020, false, kNone, 1},
    {2030, true, kNone, 2},
    {2040, true, kNone, 3},
    // Refused with the rest of the window opened at 2000: the empty sends in between opened none.
    {2050, true, 950, 3},
};

// Runs the rows in order and stops at the first failing check. The row's time goes out before the
// runner's failure text, so a failure names the request that broke the contract.
void run_rows(const char* test, RateLimiterLimit limit, RateLimiterSendCallback callback, std::span<const Row> rows) {
    packets_sent = 0;
    RateLimiter limiter = rate_limiter_init(limit);
    for(const Row& row : rows) {
        const uint32_t sleep_time_ms = rate_limiter_send_if_allowed(&limiter, row.now_ms, callback, nullptr, row.heartbeat);
        if(!minunit_check_int_eq(int(row.returns), int(sleep_time_ms), test, __FILE__, __LINE__) ||
           !minunit_check_int_eq(int(row.packets_sent), int(packets_sent), test, __FILE__, __LINE__)) {
            minunit_printf_warning("at now = %ld ms", long(row.now_ms));
            return;
        }
    }
}

MU_TEST(rate_limiter_test_unlimited) {
    run_rows(__func__, {0, 0}, send_always, kUnlimited);
}

MU_TEST(rate_limiter_test_limited) {
    run_rows(__func__, {1000, 3}, send_always, kLimited);
}

MU_TEST(rate_limiter_test_no_data) {
    run_rows(__func__, {1000, 3}, send_if_heartbeat, kNoData);
}

MU_TEST_SUITE(rate_limiter_suite) {
    MU_RUN_TEST(rate_limiter_test_unlimited);
    MU_RUN_TEST(rate_limiter_test_limited);
    MU_RUN_TEST(rate_limiter_test_no_data);
}

} // namespace

int run_minunit_rate_limiter_test(void) {
    MU_RUN_SUITE(rate_limiter_suite);
    return MU_EXIT_CODE;
}
