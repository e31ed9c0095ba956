// Tick and time sources, and the stop handshake of the firmware's main thread.

#include "kernel_test_support.h"

#include <atomic>
#include <cstdlib>

namespace {

using kernel_test::eventually;
using kernel_test::Helper;

TEST(KernelTime, TickTimeAndRuntimeAdvanceTogether) {
    uint32_t tick = kernel_get_tick();
    uint64_t us = kernel_get_time_us();
    uint32_t runtime = kernel_get_total_runtime();
    kernel_task_delay(50);
    uint32_t ticks = kernel_get_tick() - tick;
    uint64_t elapsed_us = kernel_get_time_us() - us;
    EXPECT_GE(ticks, 50u);
    // One tick per millisecond of the same clock, give or take the tick boundary.
    EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(elapsed_us) / 1000.0, 1.0);
    EXPECT_NEAR(static_cast<double>(kernel_get_total_runtime() - runtime), static_cast<double>(elapsed_us),
                2000.0);
}

// Five minutes pass in an instant: what the jump passes ends, what lies beyond it still waits.
TEST(KernelTime, AnAdvancedClockEndsTheWaitsAndTimersItPasses) {
    static std::atomic<int> fired{0};
    fired = 0;
    static KernelTimerStatic timer_storage;  // the timer task deletes it after the test returns
    KernelTimer* timer = kernel_timer_create_static(&timer_storage, "limit", 300000, false, nullptr,
                                                    [](KernelTimer*) { ++fired; });
    ASSERT_TRUE(kernel_timer_start(timer, KERNEL_WAIT_FOREVER));
    Helper short_sleeper("short");
    Helper long_sleeper("long");
    std::atomic<bool> short_done{false};
    std::atomic<bool> long_done{false};
    ASSERT_TRUE(short_sleeper.post_blocking([&] {
        kernel_task_delay(200000);
        short_done = true;
    }));
    ASSERT_TRUE(long_sleeper.post_blocking([&] {
        kernel_task_delay(400000);
        long_done = true;
    }));
    uint32_t tick = kernel_get_tick();

    kernel_advance_ticks(299000);
    EXPECT_GE(kernel_get_tick() - tick, 299000u);
    EXPECT_TRUE(eventually([&] { return short_done.load(); })) << "a delay the jump passed";
    kernel_task_delay(200);
    EXPECT_EQ(fired.load(), 0) << "a timer 1000 ticks short of its expiry";
    EXPECT_FALSE(long_done.load());

    kernel_advance_ticks(2000);
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; })) << "a timer the jump passed";
    EXPECT_FALSE(long_done.load()) << "a delay still 99000 ticks away";

    kernel_advance_ticks(100000);
    EXPECT_TRUE(eventually([&] { return long_done.load(); }));
    EXPECT_TRUE(short_sleeper.wait_done());
    EXPECT_TRUE(long_sleeper.wait_done());
    kernel_timer_delete(timer, KERNEL_WAIT_FOREVER);
}

// Stopping is for good, so it runs in a process of its own.
TEST(KernelStop, WaitForStopReturnsOnceAnotherTaskStops) {
    EXPECT_EXIT(
        {
            static std::atomic<bool> stopped{false};
            static KernelTaskStatic storage;
            kernel_task_create_static(&storage, "stopper", 16, 1024,
                                      [](void*) {
                                          kernel_task_delay(20);
                                          stopped = true;
                                          kernel_stop();
                                      },
                                      nullptr);
            kernel_wait_for_stop();
            kernel_wait_for_stop();
            std::exit(stopped.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
