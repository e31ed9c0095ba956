// Tick and time sources, and the stop handshake of the firmware's main thread.

#include "kernel_test_support.h"

#include <atomic>
#include <cstdlib>

namespace {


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
