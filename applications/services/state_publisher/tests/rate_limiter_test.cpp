// The rate limiter alone, step by step on a clock the table sets: what each request returns and
// whether the packet went out.

#include "rate_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives a rate limiter with hand-written times and checks what it answers. Each table row builds
// a fresh limiter, sets its pause flag and replays its steps in order; a step first asks how long
// a request would have to wait, then makes the request with a callback that notes the call. The
// steps of a row share one limiter, so later expectations rest on the packets counted earlier. A
// separate test changes the limit and the pause flag while a window is open.
constexpr uint32_t kNoWait = RATE_LIMITER_NO_WAIT;

struct Step {
    time_t now;
    // What the callback answers when it is called.
    bool sends;
    bool called;
    // What the request returns: the milliseconds left in the window when it is refused, kNoWait
    // when the callback was called or the limiter is paused.
    uint32_t wait;
    // A frame or a heartbeat rather than a state change.
    bool deferrable = false;
};

struct LimiterCase {
    const char* name;
    RateLimiterLimit limit;
    bool paused;
    std::vector<Step> steps;
};

std::vector<Step> eleven_then_the_rest_of_the_window() {
    std::vector<Step> steps;
    // The request at 1000 opens a window that lasts until 2000. The eleventh packet, at 1100, uses
    // up the limit, so 1500 is told 500 and 1999 is told 1.
    for(int i = 0; i < 11; i++) steps.push_back({1000 + i * 10, true, true, kNoWait});
    steps.push_back({1500, true, false, 500});
    steps.push_back({1999, true, false, 1});
    steps.push_back({2000, true, true, kNoWait});
    return steps;
}

// A limit is the window in milliseconds, then the packets it admits. A new limiter's window starts
// at 0, hence UINT32_MAX - 10 at time 10. Later windows open with a request, even one whose
// callback sends nothing: the second row's 997 at 1003 counts from 1000. Deferrable sends leave
// room for the last window's state changes plus one: with a limit of 5 and two changes before, 3
// places are kept, so the third frame waits 980.
const LimiterCase kCases[] = {
    {"eleven per second, the twelfth waits for the window's end", {1000, 11}, false,
     eleven_then_the_rest_of_the_window()},
    {"a callback that sends nothing is not counted", {1000, 1}, false,
     {{1000, false, true, kNoWait}, {1001, false, true, kNoWait}, {1002, true, true, kNoWait}, {1003, true, false, 997}}},
    {"paused: no call, no wait", {1000, 11}, true, {{5000, true, false, kNoWait}, {9000, true, false, kNoWait}}},
    {"no limit lets every send through", {0, 0}, false,
     {{0, true, true, kNoWait}, {0, true, true, kNoWait}, {0, true, true, kNoWait}, {1, true, true, kNoWait}}},
    {"a window of 2^32 - 1 ms does not overflow", {UINT32_MAX, 1}, false,
     {{5, true, true, kNoWait}, {10, true, false, UINT32_MAX - 10}, {time_t(UINT32_MAX), true, true, kNoWait},
      {time_t(UINT32_MAX) + 1, true, false, UINT32_MAX - 1}}},
    {"a now before the window's start opens a new window", {1000, 1}, false,
     {{3600000, true, true, kNoWait}, {3600500, true, false, 500}, {5000, true, true, kNoWait}, {5001, true, false, 999}}},
    {"with no state change in the last window, frames have the whole window", {1000, 3}, false,
     {{0, true, true, kNoWait, true}, {1000, true, true, kNoWait, true}, {1010, true, true, kNoWait, true},
      {1020, true, true, kNoWait, true}, {1030, true, false, 970, true}}},
    {"frames leave room for the last window's state changes and one more, which still get it", {1000, 5}, false,
     {{0, true, true, kNoWait}, {10, true, true, kNoWait}, {1000, true, true, kNoWait, true},
      {1010, true, true, kNoWait, true}, {1020, true, false, 980, true}, {1030, true, true, kNoWait},
      {1040, true, true, kNoWait}, {1050, true, true, kNoWait}, {1060, true, false, 940}}},
    {"the room kept never takes the whole window from frames", {1000, 3}, false,
     {{0, true, true, kNoWait}, {1, true, true, kNoWait}, {2, true, true, kNoWait}, {1000, true, true, kNoWait, true},
      {1001, true, false, 999, true}, {1002, true, true, kNoWait}}},
    {"a frame that sends nothing counts neither way", {1000, 3}, false,
     {{0, true, true, kNoWait}, {1000, false, true, kNoWait, true}, {1001, true, true, kNoWait, true},
      {1002, true, false, 998, true}}},
    {"after a window with no packet at all, nothing is kept back", {1000, 3}, false,
     {{0, true, true, kNoWait}, {1, true, true, kNoWait}, {2500, true, true, kNoWait, true},
      {2501, true, true, kNoWait, true}, {2502, true, true, kNoWait, true}, {2503, true, false, 997, true}}},
};

TEST(RateLimiter, Table) {
    for(const LimiterCase& test : kCases) {
        RateLimiter limiter = rate_limiter_init(test.limit);
        EXPECT_FALSE(rate_limiter_set_paused(&limiter, test.paused)) << test.name;
        for(size_t i = 0; i < test.steps.size(); i++) {
            const Step& step = test.steps[i];
            // The query answers 0 for "may go now", where the request itself returns kNoWait after
            // calling the callback. It is asked first, since a packet sent would use up the room
            // it reports.
            const uint32_t expected_wait = test.paused ? kNoWait : step.called ? 0 : step.wait;
            const uint32_t wait_before = step.deferrable ? rate_limiter_get_deferrable_wait(&limiter, step.now)
                                                         : rate_limiter_get_wait(&limiter, step.now);
            EXPECT_EQ(wait_before, expected_wait) << test.name << ", step " << i;
            bool called = false;
            // The callback is a plain function pointer, so the lambda can't capture; what it needs
            // goes through its context.
            struct Call {
                bool* called;
                bool sends;
            } call{&called, step.sends};
            const uint32_t wait = (step.deferrable ? rate_limiter_send_deferrable_if_allowed : rate_limiter_send_if_allowed)(
                &limiter, step.now,
                [](void* context, bool heartbeat) {
                    auto* c = static_cast<Call*>(context);
                    *c->called = true;
                    return c->sends && !heartbeat;
                },
                &call, false);
            EXPECT_EQ(called, step.called) << test.name << ", step " << i;
            EXPECT_EQ(wait, step.wait) << test.name << ", step " << i;
        }
    }
}

// A new limit applies to the window already open; pausing reports what it replaced.
TEST(RateLimiter, NewLimitKeepsTheWindowAndPauseTellsThePreviousFlag) {
    RateLimiter limiter = rate_limiter_init({1000, 1});
    const auto send = [](void*, bool) { return true; };
    EXPECT_EQ(rate_limiter_send_if_allowed(&limiter, 1000, send, nullptr, false), kNoWait);
    EXPECT_EQ(rate_limiter_send_if_allowed(&limiter, 1100, send, nullptr, false), 900u);
    rate_limiter_set_limit(&limiter, {2000, 1});
    // The window still starts at 1000, so the longer one ends at 3000 and leaves 1900. The packet
    // already counted stays counted too: a limit of 2 then admits just one more.
    EXPECT_EQ(rate_limiter_send_if_allowed(&limiter, 1100, send, nullptr, false), 1900u);
    rate_limiter_set_limit(&limiter, {2000, 2});
    EXPECT_EQ(rate_limiter_send_if_allowed(&limiter, 1200, send, nullptr, false), kNoWait);
    EXPECT_FALSE(rate_limiter_set_paused(&limiter, true));
    EXPECT_TRUE(rate_limiter_set_paused(&limiter, true));
    EXPECT_TRUE(rate_limiter_set_paused(&limiter, false));
}

} // namespace
