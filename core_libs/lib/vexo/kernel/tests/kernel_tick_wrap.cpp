// Runs with the tick starting shortly before its 32-bit wrap (KORVANE_TICK_START, set by the
// test's environment) and the kernel not yet started: first the start gate, then every kind of
// timed wait, all at once, across the wrap.

#include "kernel_wait_subjects.h"

#include <atomic>
#include <vector>

namespace {

using namespace kernel_test;

// The waits begin this many ticks before the wrap and end this many after it. The tick starts
// early enough (see CMakeLists.txt) for the set-up to finish first even under a sanitizer.
constexpr uint32_t kBeforeWrap = 300;
constexpr uint32_t kPastWrap = 100;

TEST(KernelStartGate, TasksCreatedBeforeTheStartRunOnlyOnceItStarts) {
    ASSERT_EQ(kernel_scheduler_state(), KernelSchedulerNotStarted);
    static std::atomic<bool> ran{false};
    static KernelTaskStatic storage;
    KernelTask* task = kernel_task_create_static(&storage, "early", 16, 1024, [](void*) { ran = true; }, nullptr);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(kernel_task_get_state(task), KernelTaskStateReady);
    kernel_task_delay(30);
    EXPECT_FALSE(ran.load()) << "ran before kernel_start";
    kernel_start();
    EXPECT_EQ(kernel_scheduler_state(), KernelSchedulerRunning);
    EXPECT_TRUE(eventually([] { return ran.load(); }));
    kernel_task_wait_reaped(task);
}

struct Outcome {
    const char* name = "";
    std::atomic<bool> done{false};
    bool succeeded = false;
    uint32_t ticks = 0;
    double ms = 0;
};

TEST(KernelTickWrap, TimedWaitsEndCorrectlyAcrossTheWrap) {
    kernel_start();
    ASSERT_LT(0u - kernel_get_tick(), 60000u) << "KORVANE_TICK_START is not set";
    ASSERT_GT(0u - kernel_get_tick(), kBeforeWrap) << "KORVANE_TICK_START is too close to the wrap";
    const uint32_t timeout = kBeforeWrap + kPastWrap;

    struct Waiter {
        std::unique_ptr<Helper> holder = std::make_unique<Helper>("holder");
        std::unique_ptr<Helper> waiter = std::make_unique<Helper>("wrap-waiter");
        std::unique_ptr<Subject> subject;
        Outcome outcome;
    };
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (const SubjectInfo& info : kSubjects) {
        auto w = std::make_unique<Waiter>();
        w->outcome.name = info.name;
        // Notifications wait on the waiting task's own slot, so the subject is made there.
        w->waiter->run([&w, &info] { w->subject = make_waiting_subject(info.name, *w->holder); });
        waiters.push_back(std::move(w));
    }
    auto measure = [](Outcome& outcome, const std::function<bool()>& wait) {
        return [&outcome, wait] {
            Stopwatch watch;
            outcome.succeeded = wait();
            outcome.ticks = watch.ticks();
            outcome.ms = watch.ms();
            outcome.done = true;
        };
    };
    Helper delayer("delayer"), until("delay-until");
    const uint32_t now = kernel_get_tick();
    ASSERT_TRUE(now >= 0x80000000u && 0u - now > kBeforeWrap) << "the set-up took too long: " << now;
    // Sleeps until the tick reads 2^32 - kBeforeWrap (counted from a previous wake at 0).
    uint32_t previous = 0;
    kernel_task_delay_until(&previous, 0u - kBeforeWrap);
    const uint32_t to_wrap = 0u - kernel_get_tick();

    for (auto& w : waiters) {
        Subject* subject = w->subject.get();
        w->waiter->post(measure(w->outcome, [subject, timeout] { return subject->attempt(timeout); }));
    }

    // Delays and timers cross the wrap as well.
    Outcome delay_outcome, until_outcome, timer_outcome;
    delay_outcome.name = "Delay";
    until_outcome.name = "DelayUntil";
    timer_outcome.name = "OneShotTimer";
    delayer.post(measure(delay_outcome, [timeout] {
        kernel_task_delay(timeout);
        return false;
    }));
    until.post(measure(until_outcome, [timeout] {
        uint32_t wake = kernel_get_tick();
        kernel_task_delay_until(&wake, timeout);
        return false;
    }));
    static Stopwatch* timer_watch;
    static Outcome* s_timer_outcome;
    // Fires before and after the wrap (the tick is "negative" as a signed value before it).
    static std::atomic<uint32_t> fires_before{0}, fires_after{0};
    Stopwatch watch;
    timer_watch = &watch;
    s_timer_outcome = &timer_outcome;
    KernelTimerStatic one_shot_storage{}, periodic_storage{};
    KernelTimer* one_shot = kernel_timer_create_static(&one_shot_storage, "wrap-once", timeout, false, nullptr,
                                                       [](KernelTimer*) {
                                                           s_timer_outcome->ticks = timer_watch->ticks();
                                                           s_timer_outcome->ms = timer_watch->ms();
                                                           s_timer_outcome->done = true;
                                                       });
    KernelTimer* periodic = kernel_timer_create_static(&periodic_storage, "wrap-periodic", 25, true, nullptr,
                                                       [](KernelTimer*) {
                                                           if (kernel_get_tick() >= 0x80000000u) {
                                                               ++fires_before;
                                                           } else {
                                                               ++fires_after;
                                                           }
                                                       });
    ASSERT_TRUE(kernel_timer_start(one_shot, 0));
    ASSERT_TRUE(kernel_timer_start(periodic, 0));

    std::vector<Outcome*> outcomes{&delay_outcome, &until_outcome, &timer_outcome};
    for (auto& w : waiters) outcomes.push_back(&w->outcome);
    for (Outcome* outcome : outcomes) {
        ASSERT_TRUE(eventually([outcome] { return outcome->done.load(); }, timeout + 5000)) << outcome->name;
    }
    kernel_timer_stop(periodic, KERNEL_WAIT_FOREVER);

    EXPECT_LT(kernel_get_tick(), 0x80000000u) << "the tick has wrapped";
    for (Outcome* outcome : outcomes) {
        EXPECT_FALSE(outcome->succeeded) << outcome->name;
        EXPECT_GE(outcome->ticks, timeout) << outcome->name;
        EXPECT_GE(outcome->ms, timeout - 1.0) << outcome->name;
        EXPECT_LE(outcome->ticks, timeout + kLateSlackTicks) << outcome->name;
    }
    // Missed periods are skipped under load, so only half of them are asked for.
    EXPECT_GE(fires_before.load(), to_wrap / 25 / 2);
    EXPECT_GE(fires_after.load(), kPastWrap / 25 / 2) << "the periodic timer stalled at the wrap";

    for (auto& w : waiters) {
        ASSERT_TRUE(w->waiter->wait_done());
        w->subject->after(false, *w->holder);
    }
    kernel_timer_delete(one_shot, KERNEL_WAIT_FOREVER);
    kernel_timer_delete(periodic, KERNEL_WAIT_FOREVER);
    for (auto& w : waiters) w->waiter->run([&w] { w->subject.reset(); });
}

} // namespace
