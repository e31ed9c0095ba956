// Critical sections, delays and the levels that the event loop reads from each object.

#include "runtime_fixture.h"

#include <core/event_flag.h>
#include <core/event_loop_link_private.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using runtime_test::run_in_isr;
using runtime_test::run_in_thread;

TEST(KernelContext, InterruptContextMeansAHandlerOrMaskedInterrupts) {
    EXPECT_FALSE(vexo_kernel_is_irq_or_masked());
    EXPECT_TRUE(vexo_kernel_is_running());
    bool in_handler = false;
    // The answer is carried out of the handler and checked on the test's thread.
    run_in_isr([&] { in_handler = vexo_kernel_is_irq_or_masked(); });
    EXPECT_TRUE(in_handler);

    // Masked interrupts alone count as interrupt context, even in a thread. The earlier state is
    // handed back afterwards, so the mask doesn't leak into the next checks.
    const uint32_t previous = kernel_irq_mask();
    EXPECT_TRUE(vexo_kernel_is_irq_or_masked());
    kernel_irq_restore(previous);

    // The returned record notes the context at entry and must be passed to the matching exit.
    __VexoCriticalInfo critical = __vexo_critical_enter();
    EXPECT_FALSE(critical.from_isr);
    EXPECT_TRUE(critical.kernel_running);
    EXPECT_FALSE(vexo_kernel_is_irq_or_masked()) << "a critical section is not interrupt context";
    __vexo_critical_exit(critical);
    EXPECT_EQ(kernel_critical_nesting(), 0u);

    kernel_scheduler_suspend();
    EXPECT_FALSE(vexo_kernel_is_running()) << "the suspending thread sees no scheduler";
    kernel_scheduler_resume();
    // At 1000 ticks a second one tick is one millisecond, so 250 ms gives 250 ticks. Tests that
    // pass milliseconds as ticks depend on this.
    EXPECT_EQ(vexo_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(vexo_ms_to_ticks(250), 250u);
}

TEST(KernelCriticalSection, KeepsHandlersOutAndNestsInEveryContext) {
    // Atomic because the handler writes it while the thread reads it.
    std::atomic<bool> handler_ran{false};
    __VexoCriticalInfo outer = __vexo_critical_enter();
    __VexoCriticalInfo inner = __vexo_critical_enter();
    // The handler is posted two sections deep, so it has to stay pending. It gets the flag by
    // pointer because the lambda captures nothing.
    kernel_isr_post(9, [](void* ran) { static_cast<std::atomic<bool>*>(ran)->store(true); },
                    &handler_ran);
    // These 20 ms give a handler that wrongly gets through time to run and be noticed.
    vexo_delay_us(20000);
    EXPECT_FALSE(handler_ran.load());
    __vexo_critical_exit(inner);
    __vexo_critical_exit(outer);
    // The handler writes to a local of this test, so it should have run before the test returns.
    EXPECT_TRUE(runtime_test::wait_until([&] { return handler_ran.load(); }));

    run_in_isr([] {
        __VexoCriticalInfo critical = __vexo_critical_enter();
        EXPECT_TRUE(critical.from_isr);
        __vexo_critical_exit(critical);
    });
    // With the scheduler suspended the record says that the kernel is not running. The section
    // must end before the scheduler resumes, so that entry and exit see the same state.
    kernel_scheduler_suspend();
    __VexoCriticalInfo masked = __vexo_critical_enter();
    EXPECT_FALSE(masked.kernel_running);
    __vexo_critical_exit(masked);
    kernel_scheduler_resume();
    EXPECT_EQ(kernel_critical_nesting(), 0u);
    EXPECT_FALSE(kernel_irq_is_masked());
}

TEST(KernelDelay, MsBlocksOneTickMoreAndSpinsWithoutAScheduler) {
    uint32_t start = vexo_get_tick();
    // The current tick may be almost over, so waiting one tick could last less than 1 ms. The
    // extra tick makes it 1 + 1 = 2, while vexo_delay_tick below gets no addition.
    vexo_delay_ms(1);
    EXPECT_GE(vexo_get_tick() - start, 2u);

    start = vexo_get_tick();
    vexo_delay_tick(3);
    EXPECT_GE(vexo_get_tick() - start, 3u);

    kernel_scheduler_suspend();
    // A thread can't block while the scheduler is suspended, so the delay spins and is measured on
    // the microsecond clock instead of in ticks.
    const uint64_t began = kernel_get_time_us();
    vexo_delay_ms(1);
    EXPECT_GE(kernel_get_time_us() - began, 1000u) << "spun for 1000 us";
    kernel_scheduler_resume();

    uint64_t spun = 0;
    run_in_isr([&] {
        const uint64_t at = kernel_get_time_us();
        vexo_delay_ms(2);
        spun = kernel_get_time_us() - at;
    });
    EXPECT_GE(spun, 2000u);
}

// The two largest delays must not wrap into short ones.
TEST(KernelDelay, LargestValuesBlockAsLongAsTheySay) {
    // With the extra tick, 0xFFFFFFFE becomes 0xFFFFFFFF and still fits, but 0xFFFFFFFF + 1 would
    // wrap to 0 and end the delay at once.
    for (uint32_t milliseconds : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
        static KernelTaskStatic storage;
        // Static so that the lambda without captures can read it. It is assigned on its own line
        // because a static initializer would run only in the first round.
        static uint32_t delay;
        delay = milliseconds;
        KernelTask* task = kernel_task_create_static(
            &storage, "Sleeper", 16, 8192, [](void*) { vexo_delay_ms(delay); }, nullptr);
        ASSERT_TRUE(runtime_test::wait_until(
            [&] { return kernel_task_get_state(task) == KernelTaskStateBlocked; }));
        // Being blocked once isn't enough, as a short delay blocks too. The second look 50 ms
        // later tells them apart.
        vexo_delay_ms(50);
        EXPECT_EQ(kernel_task_get_state(task), KernelTaskStateBlocked) << "still asleep";
        kernel_task_delete(task);
        // Both rounds use the same static storage, so the deleted task must be fully gone before
        // the next one is created in it.
        kernel_task_wait_reaped(task);
    }
}

bool level(const VexoEventLoopContract& contract, void* object, VexoEventLoopEvent event) {
    // No event loop is attached to these objects, so the link must be empty; the level is read
    // straight from the object.
    EXPECT_EQ(contract.get_link(object)->item_in, nullptr);
    return contract.get_level(object, event);
}

void expect_levels(const VexoEventLoopContract& contract, void* object, bool in, bool out) {
    EXPECT_EQ(level(contract, object, VexoEventLoopEventIn), in);
    EXPECT_EQ(level(contract, object, VexoEventLoopEventOut), out);
}

// The In level means there is something to take and the Out level that there is room for more.
// Both hold at once when an object is partly filled.
TEST(EventLoopContract, LevelsFollowTheObjectsState) {
    VexoMessageQueue* queue = vexo_message_queue_alloc(1, 1);
    const auto& queue_contract = vexo_message_queue_event_loop_contract;
    expect_levels(queue_contract, queue, false, true);
    vexo_message_queue_put(queue, "x", 0);
    expect_levels(queue_contract, queue, true, false);
    vexo_message_queue_free(queue);

    // A maximum of 2 shows all three states: count 0 gives only Out, 1 gives both, and 2 gives
    // only In.
    VexoSemaphore* semaphore = vexo_semaphore_alloc(2, 0);
    const auto& semaphore_contract = vexo_semaphore_event_loop_contract;
    expect_levels(semaphore_contract, semaphore, false, true);
    vexo_semaphore_release(semaphore);
    expect_levels(semaphore_contract, semaphore, true, true);
    vexo_semaphore_release(semaphore);
    expect_levels(semaphore_contract, semaphore, true, false);
    vexo_semaphore_free(semaphore);

    VexoStreamBuffer* stream = vexo_stream_buffer_alloc(2, 1);
    const auto& stream_contract = vexo_stream_buffer_event_loop_contract;
    expect_levels(stream_contract, stream, false, true);
    vexo_stream_buffer_send(stream, "ab", 2, 0);
    expect_levels(stream_contract, stream, true, false);
    vexo_stream_buffer_free(stream);

    VexoEventFlag* flag = vexo_event_flag_alloc();
    const auto& flag_contract = vexo_event_flag_event_loop_contract;
    expect_levels(flag_contract, flag, false, true);
    // One bit out of 24 is enough for In, and the 23 clear bits keep Out true.
    vexo_event_flag_set(flag, 1u << 23);
    expect_levels(flag_contract, flag, true, true);
    // This sets all 24 bits, 0 to 23, so none is left to set and Out falls.
    vexo_event_flag_set(flag, 0x00FFFFFFu);
    expect_levels(flag_contract, flag, true, false);
    vexo_event_flag_free(flag);
}

} // namespace
