// Kernel software timers: callbacks on "TimersSrv", once and periodic, and nothing after free.

#include "runtime_fixture.h"

#include <core/kernel.h>
#include <core/thread.h>
#include <core/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using runtime_test::wait_until;

struct Fired {
    std::atomic<int> count{0};
    std::atomic<bool> on_timer_task{true};
};

void count_firing(void* context) {
    auto* fired = static_cast<Fired*>(context);
    const char* name = vexo_thread_get_name(vexo_thread_get_current_id());
    if (name == nullptr || std::string(name) != "TimersSrv") fired->on_timer_task = false;
    fired->count.fetch_add(1);
}

TEST(Timer, OnceFiresOnceOnTheTimerTask) {
    Fired fired;
    VexoTimer* timer = vexo_timer_alloc(count_firing, VexoTimerTypeOnce, &fired);
    EXPECT_EQ(vexo_timer_start(timer, 5), VexoStatusOk);
    ASSERT_TRUE(wait_until([&] { return fired.count.load() == 1; }));
    vexo_delay_ms(30);
    EXPECT_EQ(fired.count.load(), 1);
    EXPECT_TRUE(fired.on_timer_task.load());
    vexo_timer_free(timer);
}

TEST(Timer, PeriodicRepeatsUntilStopped) {
    Fired fired;
    VexoTimer* timer = vexo_timer_alloc(count_firing, VexoTimerTypePeriodic, &fired);
    EXPECT_EQ(vexo_timer_start(timer, 2), VexoStatusOk);
    ASSERT_TRUE(wait_until([&] { return fired.count.load() >= 5; }));
    EXPECT_EQ(vexo_timer_stop(timer), VexoStatusOk);
    // The stop command runs on the timer task; once a free has flushed it, the count is final.
    vexo_timer_free(timer);
    const int after_free = fired.count.load();
    vexo_delay_ms(20);
    EXPECT_EQ(fired.count.load(), after_free);
}

TEST(Timer, RestartCountsTheNewPeriodFromNow) {
    Fired fired;
    VexoTimer* timer = vexo_timer_alloc(count_firing, VexoTimerTypeOnce, &fired);
    EXPECT_EQ(vexo_timer_start(timer, 60000), VexoStatusOk);
    EXPECT_EQ(vexo_timer_start(timer, 5), VexoStatusOk);
    EXPECT_TRUE(wait_until([&] { return fired.count.load() == 1; }));
    vexo_timer_free(timer);
}

// Each cycle has its own record, so a late callback of an earlier cycle is seen as such.
struct Cycle {
    std::atomic<bool> freed{false};
    std::atomic<bool> fired_after_free{false};
};

void note_late_firing(void* context) {
    auto* cycle = static_cast<Cycle*>(context);
    if (cycle->freed.load()) cycle->fired_after_free = true;
}

TEST(Timer, NoCallbackRunsAfterFreeReturnsOver10000Cycles) {
    constexpr int kCycles = 10000;
    auto cycles = std::make_unique<Cycle[]>(kCycles);
    for (int i = 0; i < kCycles; ++i) {
        VexoTimer* timer = vexo_timer_alloc(note_late_firing, VexoTimerTypePeriodic, &cycles[i]);
        ASSERT_EQ(vexo_timer_start(timer, 1), VexoStatusOk);
        // Vary the moment of the free against the period so that some frees meet a running
        // or queued callback.
        if (i % 3 == 1) vexo_delay_us(200 + (i % 7) * 150);
        if (i % 3 == 2) vexo_thread_yield();
        vexo_timer_free(timer);
        cycles[i].freed = true;
    }
    vexo_delay_ms(10);
    int late = 0;
    for (int i = 0; i < kCycles; ++i) late += cycles[i].fired_after_free.load() ? 1 : 0;
    EXPECT_EQ(late, 0);
}

} // namespace
