// Enumerating the kernel's tasks: figures in range, first-seen order, ended tasks dropped.

#include "runtime_fixture.h"

#include <core/kernel.h>
#include <core/thread.h>
#include <core/thread_list.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using runtime_test::wait_until;

// Atomic because the test thread sets it while the spinner reads it in a loop.
std::atomic<bool> g_stop_spinning{false};

// Busy on purpose and without any blocking call, so that its run-time counter keeps growing
// between two enumerations.
int32_t spin(void*) {
    while (!g_stop_spinning.load()) {
    }
    return 0;
}

int32_t end_when_told(void*) {
    vexo_thread_flags_wait(0x1, VexoFlagWaitAny, VexoWaitForever);
    return 0;
}

// Null when the thread is not listed. The item belongs to the list, and a later enumeration may
// drop it, so look it up again after each one.
const VexoThreadListItem* find(VexoThreadList* list, VexoThread* thread) {
    for (size_t i = 0; i < vexo_thread_list_size(list); ++i) {
        const VexoThreadListItem* item = vexo_thread_list_get_at(list, i);
        if (item->thread == thread) return item;
    }
    return nullptr;
}

TEST(ThreadList, TwoEnumerationsGiveCpuInRangeAndDropEndedThreads) {
    // Cleared here because the test leaves it set, and a repeated run in the same process would
    // otherwise get a spinner that ends at once.
    g_stop_spinning = false;
    VexoThread* spinner = vexo_thread_alloc_ex("Spinner", 8192, spin, nullptr);
    vexo_thread_set_appid(spinner, "top_test");
    vexo_thread_start(spinner);
    VexoThread* short_lived = vexo_thread_alloc_ex("ShortLived", 8192, end_when_told, nullptr);
    vexo_thread_start(short_lived);
    // Without this wait the first enumeration could come before the spinner runs, and its counter
    // would give no usable starting point.
    ASSERT_TRUE(wait_until([&] { return vexo_thread_get_state(spinner) == VexoThreadStateRunning; }));

    VexoThreadList* list = vexo_thread_list_alloc();
    ASSERT_TRUE(vexo_thread_enumerate(list));
    EXPECT_NE(find(list, short_lived), nullptr);
    // The kernel lists an ended task until it has released it; freeing the thread waits for that.
    vexo_thread_flags_set(vexo_thread_get_id(short_lived), 0x1);
    vexo_thread_join(short_lived);
    vexo_thread_free(short_lived);
    // Widens the interval between the two enumerations, since CPU use is worked out from how far
    // the counters moved from one to the next.
    vexo_delay_ms(50);
    ASSERT_TRUE(vexo_thread_enumerate(list));

    EXPECT_EQ(find(list, short_lived), nullptr) << "an ended task leaves the list";
    const VexoThreadListItem* item = find(list, spinner);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "Spinner");
    EXPECT_STREQ(item->app_id, "top_test");
    EXPECT_EQ(item->priority, VexoThreadPriorityNormal);
    EXPECT_GE(item->stack_size, 8192u);
    EXPECT_GT(item->stack_min_free, 0u);
    EXPECT_LT(item->stack_min_free, item->stack_size);
    EXPECT_GT(item->cpu, 0.0f) << "it spun for the whole interval";
    // Items refreshed by the same enumeration carry the same tick, which is how stale ones are
    // recognised and dropped.
    EXPECT_EQ(item->tick, vexo_thread_list_get_at(list, 0)->tick);
    for (size_t i = 0; i < vexo_thread_list_size(list); ++i) {
        const VexoThreadListItem* any = vexo_thread_list_get_at(list, i);
        SCOPED_TRACE(any->name);
        EXPECT_GE(any->cpu, 0.0f);
        // The figure is a percentage of one processor, and up to two processors' worth is
        // accepted, hence 200.
        EXPECT_LE(any->cpu, 200.0f);
        EXPECT_NE(std::string(any->state), "?");
    }
    const float isr = vexo_thread_list_get_isr_time(list);
    EXPECT_GE(isr, 0.0f);
    EXPECT_LE(isr, 1.0f);

    // Must come before the join: the spinner checks nothing but this flag, so joining first would
    // wait for ever.
    g_stop_spinning = true;
    vexo_thread_join(spinner);
    vexo_thread_free(spinner);
    vexo_thread_list_free(list);
}

TEST(ThreadList, ListsTheKernelTasksWithTheirNamesAndIds) {
    VexoThreadList* list = vexo_thread_list_alloc();
    bool idle = false;
    bool timers = false;
    bool init = false;
    // "Init" waits nearly all the time, but a loaded machine can catch it between waking and
    // waiting again: the list is taken again until it shows it waiting.
    EXPECT_TRUE(wait_until([&] {
        if (!vexo_thread_enumerate(list)) return false;
        // Reset on each attempt, so that all three tasks have to be found in the same enumeration
        // and not gathered over several.
        idle = timers = init = false;
        for (size_t i = 0; i < vexo_thread_list_size(list); ++i) {
            const VexoThreadListItem* item = vexo_thread_list_get_at(list, i);
            const std::string name = item->name;
            idle |= name == "(-_-)" && std::string(item->app_id) == "system";
            timers |= name == "TimersSrv" && item->priority == 2;
            init |= name == "Init" && std::string(item->app_id) == "driver" &&
                    std::string(item->state) == "Blocked";
        }
        return idle && timers && init;
    }));
    // Repeated one by one so that a timeout shows which of the three was missing.
    EXPECT_TRUE(idle);
    EXPECT_TRUE(timers);
    EXPECT_TRUE(init);
    vexo_thread_list_free(list);
}

TEST(ThreadList, ProcessComputesCpuFromTheLastTwoCounters) {
    VexoThreadList* list = vexo_thread_list_alloc();
    // A made-up address that serves as a key; no thread stands behind it. Asking for it again must
    // return the same item, not insert a second one.
    auto* thread = reinterpret_cast<VexoThread*>(0x1000);
    VexoThreadListItem* item = vexo_thread_list_get_or_insert(list, thread);
    EXPECT_EQ(vexo_thread_list_get_or_insert(list, thread), item);

    struct CpuCase {
        uint32_t previous, current, runtime_delta;
        float expected;
    };
    // The expected figure is the counter's growth over the runtime's growth, times 100: 500 of
    // 1000 gives 50. Growth of 3000 in 1000 would be 300, above the limit of 200, so 0 is
    // reported. In the last row unsigned subtraction carries across the wrap: 0x100 - 0xFFFFFF00
    // is 512, and 512 of 1024 is again 50.
    const CpuCase cases[] = {
        {1000, 1500, 1000, 50.0f},
        {1000, 1000, 1000, 0.0f},  // did not run
        {0, 500, 1000, 0.0f},      // first sight
        {1000, 4000, 1000, 0.0f},  // more than two processors: not believable
        {0xFFFFFF00u, 0x00000100u, 1024, 50.0f}, // counter wrapped
    };
    uint32_t runtime = 5000;
    const uint32_t tick = 77;
    // Matches the tick passed in the loop, so the item survives each call and the pointer to it
    // stays usable.
    item->tick = tick;
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.current);
        // Makes the current runtime the starting point, so the second call sees a difference of
        // exactly runtime_delta. The counters are set after it, so this call cannot disturb them.
        vexo_thread_list_process(list, runtime, tick); // the snapshot before
        item->counter_previous = c.previous;
        item->counter_current = c.current;
        runtime += c.runtime_delta;
        vexo_thread_list_process(list, runtime, tick);
        ASSERT_EQ(vexo_thread_list_size(list), 1u);
        EXPECT_FLOAT_EQ(item->cpu, c.expected);
    }
    // The item still carries tick 77 while 78 is processed, so it counts as ended. Its pointer
    // must not be used after this call.
    vexo_thread_list_process(list, runtime, tick + 1);
    EXPECT_EQ(vexo_thread_list_size(list), 0u) << "not seen at this tick: dropped";
    vexo_thread_list_free(list);
}

} // namespace
