// Simulated interrupts, critical sections, interrupt masking and scheduler suspension.

#include "kernel_test_support.h"

#include <atomic>
#include <vector>

namespace {

using kernel_test::eventually;
using kernel_test::Helper;
using kernel_test::Stopwatch;

// Checks when posted handlers may run, what they see of their context, and how scheduler
// suspension keeps other tasks out. To show that something is held back, a test posts it, burns
// time with spin_ms, looks at a flag, and then releases the last level and waits for the flag to
// change. spin_ms polls the clock instead of sleeping, because blocking in a critical section or
// with the scheduler suspended is an assertion.
void spin_ms(double ms) {
    Stopwatch watch;
    while (watch.ms() < ms) {
    }
}

TEST(KernelIsr, HandlersRunInOrderInInterruptContext) {
    struct Seen {
        std::vector<int> irqs;
        bool current_task_null = true;
    } seen;
    KernelSemaphoreStatic storage{};
    KernelSemaphore* done = kernel_semaphore_create_static(&storage, 16, 0);
    // The handler captures nothing and gets a null context, so it reaches this run's locals
    // through static pointers.
    static KernelSemaphore* s_done;
    static Seen* s_seen;
    s_done = done;
    s_seen = &seen;
    for (int irq = 1; irq <= 5; ++irq) {
        kernel_isr_post(irq, [](void* context) {
            s_seen->irqs.push_back(kernel_isr_current_irq());
            // The &= keeps a single false from any of the five handlers.
            s_seen->current_task_null &= kernel_task_get_current() == nullptr && kernel_in_isr();
            kernel_semaphore_give(s_done);
        }, nullptr);
    }
    // Five takes mean that all five handlers have recorded their number, so seen can be read
    // below.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(kernel_semaphore_take(done, 2000));
    EXPECT_EQ(seen.irqs, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(seen.current_task_null);
    EXPECT_FALSE(kernel_in_isr());
    EXPECT_EQ(kernel_isr_current_irq(), -1);
    kernel_semaphore_delete(done);
}

TEST(KernelIsr, NoHandlerRunsInsideACriticalSection) {
    std::atomic<bool> ran{false};
    kernel_critical_enter();
    kernel_critical_enter();
    EXPECT_EQ(kernel_critical_nesting(), 2u);
    kernel_isr_post(3, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &ran);
    spin_ms(20);
    kernel_critical_exit();
    spin_ms(20);
    EXPECT_FALSE(ran.load()) << "ran inside the outer critical section";
    kernel_critical_exit();
    EXPECT_EQ(kernel_critical_nesting(), 0u);
    // The handler holds the address of ran, so the test waits for it before the local goes away.
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(KernelIsr, MaskingIsACriticalSectionThatRemembersThePreviousMask) {
    EXPECT_FALSE(kernel_irq_is_masked());
    uint32_t outer = kernel_irq_mask();
    uint32_t inner = kernel_irq_mask();
    EXPECT_EQ(outer, 0u);
    EXPECT_EQ(inner, 1u);
    EXPECT_TRUE(kernel_irq_is_masked());
    // Two mask calls give a nesting of 1, as the second found interrupts already masked and
    // returned 1.
    EXPECT_EQ(kernel_critical_nesting(), 1u);
    std::atomic<bool> ran{false};
    kernel_isr_post(4, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &ran);
    // Puts back the state the second call found, which was masked, so the handler must still wait.
    // Restoring outer, which is 0, is what unmasks.
    kernel_irq_restore(inner);
    spin_ms(20);
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(kernel_irq_is_masked());
    kernel_irq_restore(outer);
    EXPECT_FALSE(kernel_irq_is_masked());
    EXPECT_EQ(kernel_critical_nesting(), 0u);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(KernelIsr, HandlerCriticalSectionsNestOnTheInterruptLock) {
    uint32_t nesting_inside = 0;
    bool masked_inside = false;
    kernel_test::in_isr([&] {
        uint32_t saved = kernel_critical_enter_from_isr();
        uint32_t saved_inner = kernel_critical_enter_from_isr();
        nesting_inside = kernel_critical_nesting();
        // Saved values are given back in reverse order, so one level is still open when the mask
        // is tried.
        kernel_critical_exit_from_isr(saved_inner);
        uint32_t mask = kernel_irq_mask();
        masked_inside = kernel_irq_is_masked();
        kernel_irq_restore(mask);
        kernel_critical_exit_from_isr(saved);
    });
    EXPECT_EQ(nesting_inside, 2u);
    EXPECT_TRUE(masked_inside);
}

TEST(KernelIsr, TimeInHandlersIsCounted) {
    uint32_t before = kernel_isr_get_time_total();
    kernel_test::in_isr([] { spin_ms(5); });
    // The check treats the total as microseconds: 5 ms is 5000, and 4000 leaves some slack.
    // Unsigned subtraction also holds if the counter wraps in between.
    EXPECT_GE(kernel_isr_get_time_total() - before, 4000u);
}

TEST(KernelIsr, InterruptWakesTasksThroughObjects) {
    KernelSemaphoreStatic storage{};
    KernelSemaphore* semaphore = kernel_semaphore_create_static(&storage, 1, 0);
    Helper waiter("isr-waiter");
    std::atomic<bool> took{false};
    ASSERT_TRUE(waiter.post_blocking([&] { took = kernel_semaphore_take(semaphore, 2000); }));
    kernel_isr_post(9, [](void* s) { kernel_semaphore_give(static_cast<KernelSemaphore*>(s)); }, semaphore);
    ASSERT_TRUE(waiter.wait_done());
    EXPECT_TRUE(took.load());
    kernel_semaphore_delete(semaphore);
}

TEST(KernelScheduler, SuspensionIsAGlobalRecursiveLock) {
    EXPECT_EQ(kernel_scheduler_state(), KernelSchedulerRunning);
    kernel_scheduler_suspend();
    kernel_scheduler_suspend();
    EXPECT_EQ(kernel_scheduler_state(), KernelSchedulerSuspended);
    Helper other("suspender");
    std::atomic<bool> inside{false};
    KernelSchedulerState state_there = KernelSchedulerNotStarted;
    other.post([&] {
        // Read before this task suspends anything itself, normally while the test still holds its
        // suspension. Running is expected, so the state describes the caller's own suspension.
        state_there = kernel_scheduler_state();
        kernel_scheduler_suspend();
        inside = true;
        kernel_scheduler_resume();
    });
    spin_ms(20);
    // Takes the depth from 2 to 1, which must still keep the other task out.
    kernel_scheduler_resume();
    spin_ms(20);
    EXPECT_FALSE(inside.load()) << "entered while the outer suspension holds";
    kernel_scheduler_resume();
    ASSERT_TRUE(other.wait_done());
    EXPECT_TRUE(inside.load());
    EXPECT_EQ(state_there, KernelSchedulerRunning);
    EXPECT_EQ(kernel_scheduler_state(), KernelSchedulerRunning);
}

} // namespace
