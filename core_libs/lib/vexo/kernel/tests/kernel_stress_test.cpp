// Eight tasks hammer every object type at once, with interrupts posted meanwhile; afterwards
// every count must balance. Run under ThreadSanitizer too, so it is kept to about a second.

#include "kernel_test_support.h"

#include <array>
#include <atomic>
#include <memory>

namespace {

using kernel_test::eventually;
using kernel_test::Stopwatch;

constexpr int kTasks = 8;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers slow every round down, so the run gets half as long again.
constexpr double kRunMs = 1500;
#else
constexpr double kRunMs = 1000;
#endif

struct Shared {
    KernelQueueStatic queue_storage{};
    uint8_t queue_buffer[4 * sizeof(int)]{};
    KernelQueue* queue = nullptr;
    std::atomic<long> queue_sent{0};
    std::atomic<long> queue_received{0};

    KernelSemaphoreStatic limiter_storage{};
    KernelSemaphore* limiter = nullptr;
    // Tasks and handlers now holding a permit of `limiter`; with three permits it must never pass
    // 3.
    std::atomic<int> inside_limiter{0};
    std::atomic<int> limiter_overrun{0};

    KernelMutexStatic mutex_storage{};
    KernelMutex* mutex = nullptr;
    KernelMutexStatic recursive_storage{};
    KernelMutex* recursive = nullptr;
    long guarded_counter = 0;  // only under `mutex`
    long recursive_counter = 0;  // only under `recursive`
    std::atomic<long> mutex_takes{0};
    std::atomic<long> recursive_takes{0};

    KernelEventGroupStatic group_storage{};
    KernelEventGroup* group = nullptr;
    std::atomic<long> bits_taken{0};

    KernelStreamBufferStatic stream_storage{};
    // One byte more than the capacity of 64 given when the stream is created.
    uint8_t stream_buffer[65]{};
    KernelStreamBuffer* stream = nullptr;
    std::atomic<long> stream_out_of_order{0};
    std::atomic<long> stream_bytes{0};

    // Filled by the test before `go` is set and only read by the tasks afterwards, so the plain
    // pointers need no lock.
    std::array<KernelTask*, kTasks> tasks{};
    std::atomic<long> notified{0};
    std::atomic<long> notify_taken{0};

    // Deliberately not atomic: if two increments overlapped, one would be lost and the total would
    // fall behind the atomic `critical_increments`. The other guarded counters work the same way.
    long critical_counter = 0;  // only inside critical sections or handlers
    std::atomic<long> critical_increments{0};
    long suspended_counter = 0;  // only under the scheduler suspension
    std::atomic<long> suspended_increments{0};

    KernelTimerStatic timer_storage{};
    KernelTimer* timer = nullptr;
    std::atomic<long> timer_fires{0};
    std::atomic<long> pended{0};
    std::atomic<long> pended_run{0};

    std::atomic<long> isr_posted{0};
    std::atomic<long> churned{0};
    std::atomic<long> isr_run{0};
    std::atomic<bool> go{false};  // every task is created and listed in `tasks`
    std::atomic<bool> stop{false};
};

// Handlers and captureless lambdas reach the shared state through this pointer, so the test sets
// it before creating any object.
Shared* g_shared;

// Competes with the tasks for the queue and the limiter. Each call here waits 0 ticks because a
// handler must not block; a full or empty queue simply goes uncounted.
void isr_handler(void*) {
    Shared& s = *g_shared;
    ++s.critical_counter;
    ++s.critical_increments;
    int value = -1;
    if (kernel_queue_send(s.queue, &value, 0)) ++s.queue_sent;
    if (kernel_queue_receive(s.queue, &value, 0)) ++s.queue_received;
    if (kernel_semaphore_take(s.limiter, 0)) {
        // fetch_add returns the count before the addition: 0, 1 and 2 for the three permitted
        // holders, so 3 means that a fourth got in.
        if (s.inside_limiter.fetch_add(1) >= 3) ++s.limiter_overrun;
        s.inside_limiter.fetch_sub(1);
        kernel_semaphore_give(s.limiter);
    }
    // Counted last, so once `isr_run` equals `isr_posted` the effects of every handler are
    // complete.
    ++s.isr_run;
}

// Runs one of nine scenarios, chosen by the round number. Waits are short or certain to end, so a
// task soon gets back to look at `stop`, and counters move only for operations that succeeded.
void one_round(Shared& s, int index, uint32_t round) {
    int value = index;
    switch (round % 9) {
    case 0:
        if (kernel_queue_send(s.queue, &value, 2)) ++s.queue_sent;
        if (kernel_queue_receive(s.queue, &value, 2)) ++s.queue_received;
        break;
    case 1:
        if (kernel_semaphore_take(s.limiter, 3)) {
            if (s.inside_limiter.fetch_add(1) >= 3) ++s.limiter_overrun;
            // Yielding while holding the permit gives other tasks the chance to enter, so that an
            // overrun would show.
            kernel_task_yield();
            s.inside_limiter.fetch_sub(1);
            kernel_semaphore_give(s.limiter);
        }
        break;
    case 2:
        if (kernel_mutex_take(s.mutex, 5)) {
            ++s.guarded_counter;
            ++s.mutex_takes;
            kernel_mutex_give(s.mutex);
        }
        if (kernel_mutex_take(s.recursive, KERNEL_WAIT_FOREVER)) {
            // This task already owns the mutex, so the nested take needs no waiting. Both takes
            // need their own give before another task can have it.
            kernel_mutex_take(s.recursive, 0);
            ++s.recursive_counter;
            ++s.recursive_takes;
            kernel_mutex_give(s.recursive);
            kernel_mutex_give(s.recursive);
        }
        break;
    case 3: {
        uint32_t mine = 1u << index;
        // The tasks form a ring: task 0 waits for bit 1, and task 7 for bit 0, as (7 + 1) % 8 is
        // 0.
        uint32_t neighbour = 1u << ((index + 1) % kTasks);
        kernel_event_group_set_bits(s.group, mine);
        uint32_t bits = kernel_event_group_wait_bits(s.group, neighbour, true, false, 2);
        // A wait that timed out may return without the neighbour's bit, so the result is tested
        // first.
        if (bits & neighbour) ++s.bits_taken;
        break;
    }
    case 4:
        // One writer and one reader: task 0 writes, task 1 reads, a running sequence.
        if (index == 0) {
            static uint8_t next_out = 0;
            uint8_t chunk[16];
            for (uint8_t& byte : chunk) byte = next_out++;
            size_t written = kernel_stream_buffer_send(s.stream, chunk, sizeof(chunk), 2);
            // Takes back what did not fit: if 10 of 16 bytes were written, the sequence steps back
            // 6 and the next chunk starts with the first unsent byte. Wrapping from 255 to 0 is
            // the same on both sides.
            next_out = static_cast<uint8_t>(next_out - (sizeof(chunk) - written));
        } else if (index == 1) {
            static uint8_t next_in = 0;
            uint8_t chunk[24];
            size_t got = kernel_stream_buffer_receive(s.stream, chunk, sizeof(chunk), 2);
            for (size_t i = 0; i < got; ++i) {
                // The expected value advances even on a mismatch, so a single lost byte shows up
                // as a long run of errors.
                if (chunk[i] != next_in++) ++s.stream_out_of_order;
            }
            s.stream_bytes += static_cast<long>(got);
        }
        break;
    case 5:
        kernel_task_notify(s.tasks[(index + 1) % kTasks], 1, 0, KernelNotifyIncrement, nullptr);
        ++s.notified;
        // The result is added as a number, not as a yes or no, since one take can collect several
        // notifications.
        s.notify_taken += kernel_task_notify_take(1, true, 1);
        break;
    case 6:
        kernel_critical_enter();
        ++s.critical_counter;
        ++s.critical_increments;
        kernel_critical_exit();
        kernel_scheduler_suspend();
        ++s.suspended_counter;
        ++s.suspended_increments;
        kernel_scheduler_resume();
        break;
    case 7:
        // The function may run before `pended` is raised, so the two counts are compared only
        // after the tasks have ended.
        if (kernel_timer_pend_function_call([](void*, uint32_t) { ++g_shared->pended_run; }, nullptr, 0, 5)) {
            ++s.pended;
        }
        // Rounds that get here are 9 apart, so start and stop alternate: 7 starts the timer, 16
        // stops it, 25 starts it again.
        if (round % 2) {
            kernel_timer_start(s.timer, 5);
        } else {
            kernel_timer_stop(s.timer, 5);
        }
        break;
    case 8:
        kernel_isr_post(index, isr_handler, nullptr);
        ++s.isr_posted;
        // Both conditions meet every 45 rounds, first at 35 and then at 80.
        if (index == 7 && round % 5 == 0) {
            // Task churn: a task deleted wherever it happens to be, blocked or not.
            KernelTaskStatic storage{};
            KernelTask* victim = kernel_task_create_static(
                &storage, "churn", 16, 1024,
                [](void*) {
                    int item;
                    // Peeking leaves the item in place, so a deleted victim cannot upset the
                    // balance of sent and received items.
                    kernel_queue_peek(g_shared->queue, &item, 1);
                    kernel_task_notify_wait(0, 0, 0, nullptr, KERNEL_WAIT_FOREVER);
                },
                nullptr);
            kernel_task_delay(round % 3);
            kernel_task_delete(victim);
            // `storage` ends with this block, so the victim has to be completely gone first.
            kernel_task_wait_reaped(victim);
            ++s.churned;
        }
        break;
    }
}

void stress_task(void* argument) {
    Shared& s = *g_shared;
    int index = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    while (!s.go.load()) kernel_task_delay(1);
    // Starting at the task's own index puts the tasks in different scenarios. `stop` is looked at
    // only between rounds, so no task quits while holding a mutex or permit.
    for (uint32_t round = static_cast<uint32_t>(index); !s.stop.load(); ++round) one_round(s, index, round);
}

TEST(KernelStress, EightTasksOnEveryObjectTypeKeepEveryCountBalanced) {
    auto shared = std::make_unique<Shared>();
    Shared& s = *shared;
    g_shared = &s;
    s.queue = kernel_queue_create_static(&s.queue_storage, 4, sizeof(int), s.queue_buffer);
    s.limiter = kernel_semaphore_create_static(&s.limiter_storage, 3, 3);
    s.mutex = kernel_mutex_create_static(&s.mutex_storage, false);
    s.recursive = kernel_mutex_create_static(&s.recursive_storage, true);
    s.group = kernel_event_group_create_static(&s.group_storage);
    s.stream = kernel_stream_buffer_create_static(&s.stream_storage, 64, 8, s.stream_buffer);
    s.timer = kernel_timer_create_static(&s.timer_storage, "stress", 1, true, nullptr,
                                         [](KernelTimer*) { ++g_shared->timer_fires; });

    std::array<KernelTaskStatic, kTasks> storage{};
    for (int i = 0; i < kTasks; ++i) {
        s.tasks[i] = kernel_task_create_static(&storage[i], "stress", 16, 4096, stress_task,
                                               reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        ASSERT_NE(s.tasks[i], nullptr);
    }
    s.go = true;
    Stopwatch watch;
    while (watch.ms() < kRunMs) kernel_task_delay(10);
    s.stop = true;
    // With all tasks reaped, the plain counters can be read without their locks.
    for (KernelTask* task : s.tasks) kernel_task_wait_reaped(task);
    kernel_timer_stop(s.timer, KERNEL_WAIT_FOREVER);
    // Must come before the drain, because handlers still waiting to run also send to and receive
    // from the queue.
    ASSERT_TRUE(eventually([&] { return s.isr_run.load() == s.isr_posted.load(); }));
    ASSERT_TRUE(eventually([&] { return s.pended_run.load() == s.pended.load(); }));

    // Items still queued were counted as sent but not as received; emptying the queue settles the
    // difference.
    int drained = 0;
    while (kernel_queue_receive(s.queue, &drained, 0)) ++s.queue_received;
    EXPECT_EQ(s.queue_sent.load(), s.queue_received.load());
    EXPECT_EQ(s.limiter_overrun.load(), 0);
    EXPECT_EQ(kernel_semaphore_get_count(s.limiter), 3u);
    EXPECT_EQ(s.guarded_counter, s.mutex_takes.load());
    EXPECT_EQ(s.recursive_counter, s.recursive_takes.load());
    EXPECT_EQ(kernel_mutex_get_owner(s.mutex), nullptr);
    EXPECT_EQ(kernel_mutex_get_owner(s.recursive), nullptr);
    EXPECT_GT(s.bits_taken.load(), 0);
    EXPECT_EQ(s.stream_out_of_order.load(), 0);
    EXPECT_GT(s.stream_bytes.load(), 0);
    // What was still pending went with the tasks.
    EXPECT_LE(s.notify_taken.load(), s.notified.load());
    EXPECT_GT(s.notify_taken.load(), 0);
    EXPECT_EQ(s.critical_counter, s.critical_increments.load());
    EXPECT_EQ(s.suspended_counter, s.suspended_increments.load());
    EXPECT_GT(s.timer_fires.load(), 0);
    EXPECT_GT(s.churned.load(), 0);

    kernel_timer_delete(s.timer, KERNEL_WAIT_FOREVER);
    KernelSemaphoreStatic flush_storage{};
    // Static so that the captureless lambda can reach it.
    static KernelSemaphore* flushed;
    flushed = kernel_semaphore_create_static(&flush_storage, 1, 0);
    kernel_timer_pend_function_call([](void*, uint32_t) { kernel_semaphore_give(flushed); }, nullptr, 0,
                                    KERNEL_WAIT_FOREVER);
    // Storage is given up only after a call pended behind the timer's deletion has run.
    ASSERT_TRUE(kernel_semaphore_take(flushed, 5000));
    kernel_semaphore_delete(flushed);
    kernel_stream_buffer_delete(s.stream);
    kernel_event_group_delete(s.group);
    kernel_mutex_delete(s.recursive);
    kernel_mutex_delete(s.mutex);
    kernel_semaphore_delete(s.limiter);
    kernel_queue_delete(s.queue);
}

} // namespace
