// Broken invariants reach the assert hook: blocking where nothing may block, and bad arguments.

#include "kernel_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Breaks kernel rules on purpose inside death-test child processes and checks how the child ends.
// The table pairs a name with a callable, and the parameterised test runs one entry at a time, so
// a critical section or a suspension that an entry leaves open disappears with its child. The
// entries about blocking share a queue that nothing is sent to, so a receive with a timeout has to
// wait. Two further tests look at what an installed hook is given and at the highest event-group
// bit that is still accepted.
KernelQueue* empty_queue() {
    static KernelQueueStatic storage;
    static uint8_t buffer[4];
    static KernelQueue* queue = kernel_queue_create_static(&storage, 1, 4, buffer);
    return queue;
}

bool receive_waiting_10() {
    uint8_t item[4];
    return kernel_queue_receive(empty_queue(), item, 10);
}

struct InvariantCase {
    // Becomes part of the test name, so it must be unique and made of letters and digits.
    const char* name;
    std::function<void()> breaks_it;
};

class KernelInvariant : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(KernelInvariant, GoesToTheAssertHook) {
    EXPECT_DEATH(GetParam().breaks_it(), "Kernel assertion failed");
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, KernelInvariant,
    ::testing::Values(
        InvariantCase{"BlockingInInterruptContext",
                      [] { kernel_test::in_isr([] { receive_waiting_10(); }); }},
        InvariantCase{"BlockingInACriticalSection",
                      [] {
                          kernel_critical_enter();
                          receive_waiting_10();
                      }},
        InvariantCase{"DelayWithInterruptsMasked",
                      [] {
                          kernel_irq_mask();
                          kernel_task_delay(1);
                      }},
        InvariantCase{"BlockingWithTheSchedulerSuspended",
                      [] {
                          kernel_scheduler_suspend();
                          receive_waiting_10();
                      }},
        InvariantCase{"MutexInInterruptContext",
                      [] {
                          static KernelMutexStatic storage;
                          KernelMutex* mutex = kernel_mutex_create_static(&storage, false);
                          // The timeout is 0, so the refusal comes from using a mutex in a handler
                          // and not from waiting.
                          kernel_test::in_isr([mutex] { kernel_mutex_take(mutex, 0); });
                      }},
        InvariantCase{"EventGroupBitAbove23",
                      [] {
                          static KernelEventGroupStatic storage;
                          // Bit 24 is the first one refused; EventGroupBit23IsStillUsable checks
                          // the other side of the limit.
                          kernel_event_group_set_bits(kernel_event_group_create_static(&storage), 1u << 24);
                      }},
        InvariantCase{"TimerWithPeriodZero",
                      [] {
                          static KernelTimerStatic storage;
                          kernel_timer_create_static(&storage, "zero", 0, false, nullptr,
                                                     [](KernelTimer*) {});
                      }},
        InvariantCase{"CriticalExitWithoutEnter", [] { kernel_critical_exit(); }},
        InvariantCase{"TickStartAfterTheTickRuns",
                      [] {
                          // Reads the tick first, so the start value below comes too late.
                          kernel_get_tick();
                          kernel_set_tick_start(0xFFFF0000u);
                      }}),
    [](const ::testing::TestParamInfo<InvariantCase>& info) { return std::string(info.param.name); });

TEST(KernelInvariantHook, InstalledHookReceivesTheExpressionAndPlace) {
    EXPECT_EXIT(
        {
            KernelHooks hooks{};
            hooks.assert_hook = [](const char* expression, const char* file, int line) {
                std::fprintf(stderr, "hooked: %s (%s)\n", expression, line > 0 && file ? "placed" : "?");
                // Exit code 3 shows that the hook itself ended the process.
                _exit(3);
            };
            kernel_set_hooks(&hooks);
            kernel_critical_exit();
        },
        ::testing::ExitedWithCode(3), "hooked: .*critical_nesting.* \\(placed\\)");
}

TEST(KernelInvariantHook, EventGroupBit23IsStillUsable) {
    KernelEventGroupStatic storage{};
    KernelEventGroup* group = kernel_event_group_create_static(&storage);
    // The call returns the bits after setting, and the group starts empty, so bit 23 alone comes
    // back.
    EXPECT_EQ(kernel_event_group_set_bits(group, 1u << 23), 1u << 23);
    kernel_event_group_delete(group);
}

} // namespace
