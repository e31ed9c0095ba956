// The rate-limiter suite must catch a limiter that breaks its contract, at the request that shows
// it. The limiter here is the test's own, with one known fault switched on at a time; it replaces
// the real one for this program.

#include "../unit_tests.h"
#include "runner_fixture.h"

#include <rate_limiter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

enum class Fault {
    None,
    // A new window starts where the old one ended rather than at the request.
    WindowAtOldEnd,
    // A request whose callback sent nothing still uses quota.
    CountsNothingSent,
    // The window ends only after its last millisecond has passed.
    WindowEndsLate,
    // A request whose callback sent nothing restarts the window at its own time.
    RestartsOnNothingSent,
};

Fault g_fault = Fault::None;

} // namespace

extern "C" {

RateLimiter rate_limiter_init(RateLimiterLimit limit) {
    return RateLimiter{limit, 0, 0, false};
}

uint32_t rate_limiter_send_if_allowed(
    RateLimiter* limiter, time_t now_ms, RateLimiterSendCallback callback, void* context, bool heartbeat) {
    const int64_t elapsed = int64_t(now_ms) - int64_t(limiter->last_tick_ms);
    const int64_t period = limiter->limit.period_ms;
    const bool over = g_fault == Fault::WindowEndsLate ? elapsed > period : elapsed >= period;
    if(over) {
        limiter->last_tick_ms = g_fault == Fault::WindowAtOldEnd ? limiter->last_tick_ms + period : now_ms;
        limiter->sent_since_last_tick = 0;
    } else if(limiter->sent_since_last_tick >= limiter->limit.max_packet_count) {
        return uint32_t(limiter->last_tick_ms + period - now_ms);
    }
    const bool sent = callback(context, heartbeat);
    if(sent || g_fault == Fault::CountsNothingSent) limiter->sent_since_last_tick++;
    if(!sent && g_fault == Fault::RestartsOnNothingSent) limiter->last_tick_ms = now_ms;
    return RATE_LIMITER_NO_WAIT;
}

} // extern "C"

namespace {

TEST(RateLimiterSuiteTest, EachFaultFailsAtTheRowThatShowsIt) {
    struct Failure {
        const char* test;
        // The request it stops at.
        const char* at;
    };
    const struct {
        const char* name;
        Fault fault;
        // Empty when the suite must pass.
        std::vector<Failure> failures;
    } cases[] = {
        {"sound limiter", Fault::None, {}},
        {"window opened at the old end", Fault::WindowAtOldEnd,
         {{"rate_limiter_test_limited failed", "at now = 2003 ms"},
          {"rate_limiter_test_no_data failed", "at now = 2050 ms"}}},
        {"nothing sent still counted", Fault::CountsNothingSent,
         {{"rate_limiter_test_no_data failed", "at now = 2030 ms"}}},
        {"window ends a millisecond late", Fault::WindowEndsLate,
         {{"rate_limiter_test_limited failed", "at now = 3000 ms"}}},
        {"window restarted by an empty send", Fault::RestartsOnNothingSent,
         {{"rate_limiter_test_no_data failed", "at now = 2050 ms"}}},
    };
    const UnitTestSuite* suite = unit_tests_find("rate_limiter_test");
    ASSERT_NE(suite, nullptr);
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fault = c.fault;
        int failed = -1;
        const std::string output = unit_tests_test::run_capturing([&] { failed = unit_tests_run(suite, 1); });
        EXPECT_EQ(failed, int(c.failures.size())) << output;
        EXPECT_NE(output.find(c.failures.empty() ? "PASSED" : "FAILED"), std::string::npos) << output;
        for(const Failure& failure : c.failures) {
            EXPECT_NE(output.find(failure.test), std::string::npos) << output;
            EXPECT_NE(output.find(failure.at), std::string::npos) << output;
        }
    }
    g_fault = Fault::None;
}

} // namespace
