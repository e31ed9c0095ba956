// Named records: waiting for a record that does not exist yet (for ever, or for a while), and
// holders that keep a record from being withdrawn.

#include "loop_fixture.h"

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

constexpr int kWaiters = 10;

// The thread stores the pointer it opened here; the test reads it after joining that thread.
struct Waiter {
    const char* name;
    void* data = nullptr;
};

int32_t open_and_close(void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    // Blocks until a record of that name exists. The close then gives the hold back, without which
    // the test could not destroy the record at the end.
    waiter->data = vexo_record_open(waiter->name);
    vexo_record_close(waiter->name);
    return 0;
}

struct TimedWaiter {
    const char* name;
    uint32_t timeout_ms;
    void* data = nullptr;
    uint32_t waited_ms = 0;
};

int32_t open_with_timeout(void* context) {
    auto* waiter = static_cast<TimedWaiter*>(context);
    // The difference of unsigned ticks stays right even if the counter wraps in between. The tests
    // compare it with milliseconds, so they take a tick as one millisecond.
    const uint32_t start = vexo_get_tick();
    waiter->data = vexo_record_open_timeout(waiter->name, waiter->timeout_ms);
    waiter->waited_ms = vexo_get_tick() - start;
    // An open that timed out holds nothing, and closing it would be one close too many, which
    // stops the system.
    if (waiter->data != nullptr) vexo_record_close(waiter->name);
    return 0;
}

// Asks the kernel for the task's state, which tells a thread that is waiting from one that has
// merely been started.
bool blocked(VexoThread* thread) {
    return kernel_task_get_state(static_cast<KernelTask*>(vexo_thread_get_id(thread))) ==
           KernelTaskStateBlocked;
}

TEST(Record, EveryWaiterWakesWhenTheRecordIsCreated) {
    constexpr const char* kName = "waited_for";
    int object = 0;
    std::array<Waiter, kWaiters> waiters;
    std::array<VexoThread*, kWaiters> threads;
    for (int i = 0; i < kWaiters; ++i) {
        waiters[i].name = kName;
        threads[i] = vexo_thread_alloc_ex("RecordWaiter", 8192, open_and_close, &waiters[i]);
        vexo_thread_start(threads[i]);
    }
    // All of the threads must be waiting before the record is created; a late one would simply
    // find the record and prove nothing about waking.
    ASSERT_TRUE(runtime_test::wait_until([&] {
        for (VexoThread* thread : threads) {
            if (!blocked(thread)) return false;
        }
        return true;
    }));
    // The two answers differ on purpose: waiting does not make the record exist, yet it already
    // keeps the name from being destroyed.
    EXPECT_FALSE(vexo_record_exists(kName));
    EXPECT_FALSE(vexo_record_destroy(kName)) << "waiters count as holders";

    vexo_record_create(kName, &object);
    for (int i = 0; i < kWaiters; ++i) {
        // After the join the waiter has both stored its pointer and closed the record, so once the
        // loop ends no holder is left and the destroy succeeds.
        vexo_thread_join(threads[i]);
        vexo_thread_free(threads[i]);
        EXPECT_EQ(waiters[i].data, &object) << "waiter " << i;
    }
    EXPECT_TRUE(vexo_record_exists(kName));
    EXPECT_TRUE(vexo_record_destroy(kName));
    EXPECT_FALSE(vexo_record_exists(kName));
}

TEST(Record, DestroyRefusesWhileAHolderRemains) {
    constexpr const char* kName = "held";
    int object = 0;
    vexo_record_create(kName, &object);
    // The holders go from 1 to 2 with the second open, then back to 1 and 0 with the closes.
    // Destroy is refused at 1, both before and after the second open, and succeeds at 0.
    EXPECT_EQ(vexo_record_open(kName), &object);
    EXPECT_FALSE(vexo_record_destroy(kName));
    EXPECT_TRUE(vexo_record_exists(kName));
    EXPECT_EQ(vexo_record_open(kName), &object) << "a refused destroy leaves the record usable";
    vexo_record_close(kName);
    EXPECT_FALSE(vexo_record_destroy(kName));
    vexo_record_close(kName);
    EXPECT_TRUE(vexo_record_destroy(kName));
    EXPECT_FALSE(vexo_record_exists(kName));

    // A different object, so that opening the name shows the new record and not a leftover of the
    // old one.
    int successor = 0;
    vexo_record_create(kName, &successor);
    EXPECT_EQ(vexo_record_open(kName), &successor) << "the name can be published again";
    vexo_record_close(kName);
    EXPECT_TRUE(vexo_record_destroy(kName));
}

TEST(Record, ATimedOpenGivesUpAndHoldsNothing) {
    constexpr const char* kName = "never_in_time";
    TimedWaiter waiter{kName, 50};
    VexoThread* thread = vexo_thread_alloc_ex("TimedWaiter", 8192, open_with_timeout, &waiter);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    EXPECT_EQ(waiter.data, nullptr);
    // Only a lower limit is checked, as a busy machine may stretch the wait.
    EXPECT_GE(waiter.waited_ms, 50u);
    EXPECT_EQ(vexo_record_open_timeout(kName, 0), nullptr) << "a timeout of 0 only looks";

    // The waits that gave up are no holders: the record, published late, can be withdrawn.
    int object = 0;
    vexo_record_create(kName, &object);
    EXPECT_EQ(vexo_record_open_timeout(kName, 0), &object);
    EXPECT_FALSE(vexo_record_destroy(kName)) << "an open that succeeds holds the record";
    vexo_record_close(kName);
    EXPECT_TRUE(vexo_record_destroy(kName));
    EXPECT_EQ(vexo_record_open_timeout(kName, 0), nullptr) << "a withdrawn record is gone for a timed open too";
}

TEST(Record, ATimedOpenWakesWhenTheRecordComes) {
    constexpr const char* kName = "in_time";
    // Far longer than the test should take, so a wait below this limit shows that the creation
    // ended it and not the timeout.
    TimedWaiter waiter{kName, 60000};
    VexoThread* thread = vexo_thread_alloc_ex("TimedWaiter", 8192, open_with_timeout, &waiter);
    vexo_thread_start(thread);
    ASSERT_TRUE(runtime_test::wait_until([&] { return blocked(thread); }));
    EXPECT_FALSE(vexo_record_destroy(kName)) << "a timed waiter counts as a holder";
    int object = 0;
    vexo_record_create(kName, &object);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    EXPECT_EQ(waiter.data, &object);
    EXPECT_LT(waiter.waited_ms, 60000u);
    // The waiter closed the record after its successful open, so nothing holds it any more.
    EXPECT_TRUE(vexo_record_destroy(kName));
}

} // namespace
