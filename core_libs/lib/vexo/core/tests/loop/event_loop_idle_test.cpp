// A loop that only waits for a slow timer must sleep, not poll: its thread's CPU time over a
// few seconds stays far below a millisecond per second.

#include "loop_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

namespace {

using loop_test::call;
using loop_test::with_loop;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Instrumented wake-ups cost several times more; polling would still exceed this by far.
constexpr double kSlack = 10.0;
#else
// Two wake-ups cost far less than a millisecond, but on a loaded machine (cache and TLB misses
// after every switch) they have taken nearly three; a loop that polls costs tens at the least.
constexpr double kSlack = 3.0;
#endif

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

TEST(EventLoopIdle, SleepsBetweenSlowTimerExpiries) {
    constexpr int kMeasuredPeriods = 2;
    double cpu_ms = 0;
    double elapsed_ms = 0;
    with_loop([&](VexoEventLoop* loop) {
        int fires = 0;
        double cpu_start = 0;
        double wall_start = 0;
        std::function<void()> on_fire = [&] {
            // Measured from the first expiry, so that setting up the loop does not count.
            if (fires++ == 0) {
                cpu_start = thread_cpu_ms();
                wall_start = wall_ms();
                return;
            }
            if (fires <= kMeasuredPeriods) return;
            cpu_ms = thread_cpu_ms() - cpu_start;
            elapsed_ms = wall_ms() - wall_start;
            vexo_event_loop_stop(loop);
        };
        VexoEventLoopTimer* timer = vexo_event_loop_timer_alloc(
            loop, call<std::function<void()>>, VexoEventLoopTimerTypePeriodic, &on_fire);
        vexo_event_loop_timer_start(timer, 1000);
        vexo_event_loop_run(loop);
        vexo_event_loop_timer_free(timer);
        return std::string();
    });
    ASSERT_GT(elapsed_ms, 1500.0);
    const double cpu_ms_per_second = cpu_ms / (elapsed_ms / 1000.0);
    RecordProperty("cpu_us_per_second", static_cast<int>(cpu_ms_per_second * 1000));
    EXPECT_LT(cpu_ms_per_second, 1.0 * kSlack) << cpu_ms << " ms of CPU in " << elapsed_ms << " ms";
}

} // namespace
