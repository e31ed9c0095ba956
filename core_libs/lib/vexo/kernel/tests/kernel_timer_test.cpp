// Software timers and pended functions on the timer task.

#include "kernel_test_support.h"

#include <atomic>
#include <cstring>

namespace {

using kernel_test::eventually;
using kernel_test::Stopwatch;

// The test thread and the timer task both touch these fields, so each one is atomic. A timer
// carries a pointer to its record as its id, so the record must outlive the timer's last callback.
struct Record {
    std::atomic<int> fired{0};
    // Above zero only while a callback for this record is in progress.
    std::atomic<int> running{0};
    std::atomic<int> overlapped{0};
    // Starts true and is only ever cleared, so a single callback on another task is enough to fail
    // the check.
    std::atomic<bool> on_timer_task{true};
    std::atomic<uint32_t> first_tick{0};
};

void record_callback(KernelTimer* timer) {
    auto* record = static_cast<Record*>(kernel_timer_get_id(timer));
    // fetch_add returns the value before the addition, so anything but 0 means that another
    // callback for the same record had not finished yet.
    if (record->running.fetch_add(1) != 0) ++record->overlapped;
    if (std::strcmp(kernel_task_get_name(kernel_task_get_current()), KERNEL_TIMER_TASK_NAME) != 0) {
        record->on_timer_task = false;
    }
    if (record->fired.fetch_add(1) == 0) record->first_tick = kernel_get_tick();
    record->running.fetch_sub(1);
}

// Waits until everything queued to the timer task before this call has been run.
void flush_timer_task() {
    // The semaphore lives on this stack frame, so the function must not return before the timer
    // task has used it. A failed ASSERT here leaves only this helper; the calling test carries on.
    KernelSemaphoreStatic storage{};
    KernelSemaphore* done = kernel_semaphore_create_static(&storage, 1, 0);
    ASSERT_TRUE(kernel_timer_pend_function_call(
        [](void* semaphore, uint32_t) { kernel_semaphore_give(static_cast<KernelSemaphore*>(semaphore)); },
        done, 0, KERNEL_WAIT_FOREVER));
    ASSERT_TRUE(kernel_semaphore_take(done, 5000));
    kernel_semaphore_delete(done);
}

TEST(KernelTimer, OneShotFiresOnceAfterItsPeriod) {
    Record record;
    KernelTimerStatic storage{};
    KernelTimer* timer = kernel_timer_create_static(&storage, "once", 20, false, &record, record_callback);
    EXPECT_FALSE(kernel_timer_is_active(timer));
    // Read before the start, so the measured span can only be longer than the timer's own: with a
    // reading of 100 the callback may not see a tick below 120. The unsigned subtraction stays
    // right if the tick wraps in between.
    uint32_t started = kernel_get_tick();
    ASSERT_TRUE(kernel_timer_start(timer, 0));
    ASSERT_TRUE(eventually([&] { return record.fired.load() == 1; }));
    EXPECT_GE(record.first_tick.load() - started, 20u);
    EXPECT_LE(record.first_tick.load() - started, 20u + kernel_test::kLateSlackTicks);
    // Two and a half periods, long enough for a timer that wrongly reloaded itself to fire again.
    kernel_task_delay(50);
    EXPECT_EQ(record.fired.load(), 1);
    EXPECT_FALSE(kernel_timer_is_active(timer));
    ASSERT_TRUE(kernel_timer_delete(timer, KERNEL_WAIT_FOREVER));
    // The timer task carries out the delete, and both the record and the timer's storage are
    // locals, so the test waits for that before they go out of scope.
    flush_timer_task();
}

TEST(KernelTimer, PeriodicFiresUntilStoppedOneCallbackAtATime) {
    Record a, b;
    KernelTimerStatic storage_a{}, storage_b{};
    KernelTimer* fast = kernel_timer_create_static(&storage_a, "fast", 5, true, &a, record_callback);
    KernelTimer* slow = kernel_timer_create_static(&storage_b, "slow", 7, true, &b, record_callback);
    Stopwatch watch;
    ASSERT_TRUE(kernel_timer_start(fast, 10));
    ASSERT_TRUE(kernel_timer_start(slow, 10));
    // Six periods of 5 ticks and four of 7 take about 30 and 28 ticks, so both timers are active
    // over the same stretch and their callbacks interleave.
    ASSERT_TRUE(eventually([&] { return a.fired.load() >= 6 && b.fired.load() >= 4; }));
    EXPECT_TRUE(kernel_timer_is_active(fast));
    ASSERT_TRUE(kernel_timer_stop(fast, 10));
    ASSERT_TRUE(kernel_timer_stop(slow, 10));
    flush_timer_task();
    // The stop is a command to the timer task, so the count is final only after the flush.
    int stopped_at = a.fired.load();
    // The watch began before the start, so its ticks cover the timer's whole life. After 32 ticks,
    // for example, 32 / 5 + 1 allows 7 callbacks.
    EXPECT_LE(stopped_at, static_cast<int>(watch.ticks() / 5) + 1) << "fired faster than its period";
    kernel_task_delay(30);
    EXPECT_EQ(a.fired.load(), stopped_at);
    EXPECT_FALSE(kernel_timer_is_active(fast));
    EXPECT_EQ(a.overlapped.load() + b.overlapped.load(), 0);
    EXPECT_TRUE(a.on_timer_task.load());
    kernel_timer_delete(fast, KERNEL_WAIT_FOREVER);
    kernel_timer_delete(slow, KERNEL_WAIT_FOREVER);
    flush_timer_task();
}

TEST(KernelTimer, ChangePeriodRestartsWithTheNewPeriod) {
    Record record;
    KernelTimerStatic storage{};
    // The first period is long so that the change arrives well before the timer would expire by
    // itself.
    KernelTimer* timer = kernel_timer_create_static(&storage, "changed", 1000, false, &record, record_callback);
    ASSERT_TRUE(kernel_timer_start(timer, 0));
    uint32_t changed = kernel_get_tick();
    ASSERT_TRUE(kernel_timer_change_period(timer, 15, 0));
    ASSERT_TRUE(eventually([&] { return record.fired.load() == 1; }));
    EXPECT_GE(record.first_tick.load() - changed, 15u);
    EXPECT_EQ(kernel_timer_get_period(timer), 15u);
    kernel_timer_delete(timer, KERNEL_WAIT_FOREVER);
    flush_timer_task();
}

TEST(KernelTimer, NoCallbackRunsOnceTheDeleteWasProcessed) {
    Record record;
    // On the heap, so that the test can destroy the storage while the timer task keeps running.
    auto* storage = new KernelTimerStatic{};
    KernelTimer* timer = kernel_timer_create_static(storage, "doomed", 1, true, &record, record_callback);
    ASSERT_TRUE(kernel_timer_start(timer, 0));
    ASSERT_TRUE(eventually([&] { return record.fired.load() >= 3; }));
    ASSERT_TRUE(kernel_timer_delete(timer, KERNEL_WAIT_FOREVER));
    flush_timer_task();
    int fired = record.fired.load();
    // Overwriting the storage before freeing it makes a late use by the timer task more likely to
    // show up than freeing alone would.
    std::memset(storage, 0xEE, sizeof(*storage));
    delete storage;
    kernel_task_delay(10);
    EXPECT_EQ(record.fired.load(), fired);
}

TEST(KernelTimer, CommandQueueHoldsThirtyTwoCommands) {
    // Hold the timer task inside a pended function so that nothing drains the queue.
    KernelSemaphoreStatic gate_storage{}, entered_storage{};
    KernelSemaphore* gate = kernel_semaphore_create_static(&gate_storage, 1, 0);
    KernelSemaphore* entered = kernel_semaphore_create_static(&entered_storage, 1, 0);
    // The pended function has no captures and its one pointer argument already carries the gate,
    // so the second semaphore reaches it through a static.
    static KernelSemaphore* s_entered;
    s_entered = entered;
    ASSERT_TRUE(kernel_timer_pend_function_call(
        [](void* g, uint32_t) {
            kernel_semaphore_give(s_entered);
            kernel_semaphore_take(static_cast<KernelSemaphore*>(g), KERNEL_WAIT_FOREVER);
        },
        gate, 0, 0));
    // Until the function runs, its command may still occupy a slot, and the loop below needs the
    // whole queue.
    ASSERT_TRUE(kernel_semaphore_take(entered, 5000));

    static std::atomic<uint32_t> sum{0};
    sum = 0;
    auto add = [](void*, uint32_t value) { sum += value; };
    for (uint32_t i = 1; i <= KERNEL_TIMER_QUEUE_LENGTH; ++i) {
        // With a timeout of 0 each command has to fit at once; waiting would not help, since the
        // timer task is held at the gate.
        ASSERT_TRUE(kernel_timer_pend_function_call(add, nullptr, i, 0)) << i;
    }
    // The refused calls carry 1000, so one that was queued after all would show up in the sum.
    EXPECT_FALSE(kernel_timer_pend_function_call(add, nullptr, 1000, 0));
    Stopwatch watch;
    kernel_test::in_isr([&] { EXPECT_FALSE(kernel_timer_pend_function_call(add, nullptr, 1000, 0)); });
    EXPECT_FALSE(kernel_timer_pend_function_call(add, nullptr, 1000, 10));
    kernel_test::expect_waited(watch, 10, "full command queue");

    kernel_semaphore_give(gate);
    // The queue is still full or draining here, so the flush waits for a slot. Its own function
    // then runs behind the queued additions, which makes the sum complete.
    flush_timer_task();
    // The sum of 1 to n, which shows that no accepted command was lost or run twice: a length of
    // 32 gives 32 * 33 / 2 = 528.
    EXPECT_EQ(sum.load(), KERNEL_TIMER_QUEUE_LENGTH * (KERNEL_TIMER_QUEUE_LENGTH + 1) / 2);
    kernel_semaphore_delete(gate);
    kernel_semaphore_delete(entered);
}

TEST(KernelTimer, PendedFromInterruptContextRunsOnTheTimerTask) {
    static std::atomic<bool> on_timer_task{false};
    KernelSemaphoreStatic storage{};
    static KernelSemaphore* done;
    done = kernel_semaphore_create_static(&storage, 1, 0);
    // Written through the reference capture; in_isr waits for the work to finish, so the value is
    // settled when it is checked.
    bool queued = false;
    kernel_test::in_isr([&] {
        queued = kernel_timer_pend_function_call(
            [](void*, uint32_t) {
                // Stored before the semaphore is given, so the test reads the result only after it
                // has been written.
                on_timer_task = std::strcmp(kernel_task_get_name(kernel_task_get_current()),
                                            KERNEL_TIMER_TASK_NAME) == 0;
                kernel_semaphore_give(done);
            },
            nullptr, 0, 0);
    });
    ASSERT_TRUE(queued);
    ASSERT_TRUE(kernel_semaphore_take(done, 5000));
    EXPECT_TRUE(on_timer_task.load());
    kernel_semaphore_delete(done);
}

} // namespace
