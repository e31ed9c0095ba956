// Misuse stops the system through the crash routine, with the message that names the cause.

#include "runtime_fixture.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <core/thread_list.h>
#include <core/timer.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using runtime_test::run_in_isr;
using runtime_test::run_in_thread;

// The crash text is matched as a regular expression searched for in the child's stderr, so this
// fragment is enough whatever the crash routine prints around it.
constexpr const char* kCheck = "vexo_check failed";
constexpr const char* kKernelAssert = "FreeRTOS Assert";

// No statement in the table sets flag 0x1 on a thread with this body, so such a thread stays
// blocked, and therefore not stopped, until its process ends.
int32_t wait_for_ever(void*) {
    vexo_thread_flags_wait(0x1, VexoFlagWaitAny, VexoWaitForever);
    return 0;
}

// A thread that is running when the statement acts on it.
VexoThread* running_thread() {
    // Nothing joins or frees this thread. The statement that uses it runs in a child process, and
    // the expected crash ends that process with the thread still waiting.
    VexoThread* thread = vexo_thread_alloc_ex("Runner", 8192, wait_for_ever, nullptr);
    vexo_thread_start(thread);
    return thread;
}

// Allocated but not started, so a case that passes a bad stack size or priority is stopped by the
// value and not by a rule against changing a running thread.
VexoThread* stopped_thread() {
    return vexo_thread_alloc_ex("Idle", 8192, wait_for_ever, nullptr);
}

// One row of the table, and one parameterised test. The statement is expected to end its process
// before it returns.
struct MisuseCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Holding the statement as a std::function lets lambdas of different types share one table,
    // and delays the misuse until the test calls it inside the death-test child.
    std::function<void()> statement;
    const char* message;
};

// Building this table during static initialisation runs none of the statements. Each allocates
// what it needs when called, by which time the test environment has started the kernel. Where a
// call could break several rules, the other arguments are kept valid: 4098 is refused as a stack
// size because it is not a multiple of 4, while 262144 is a multiple of 4 and so tests the upper
// limit.
const MisuseCase kMisuseCases[] = {
    // Kernel objects.
    {"EventFlagSetBit24", [] { vexo_event_flag_set(vexo_event_flag_alloc(), 1u << 24); }, kCheck},
    {"EventFlagClearBit24", [] { vexo_event_flag_clear(vexo_event_flag_alloc(), 1u << 24); }, kCheck},
    {"EventFlagWaitBit24", [] { vexo_event_flag_wait(vexo_event_flag_alloc(), 1u << 24, 0, 0); }, kCheck},
    {"EventFlagSetWithoutFlag", [] { vexo_event_flag_set(nullptr, 1); }, kCheck},
    {"EventFlagWaitInIsr", [] { VexoEventFlag* f = vexo_event_flag_alloc(); run_in_isr([&] { vexo_event_flag_wait(f, 1, 0, 0); }); }, kCheck},
    {"EventFlagAllocInIsr", [] { run_in_isr([] { vexo_event_flag_alloc(); }); }, kCheck},
    {"QueueWithoutMessages", [] { vexo_message_queue_alloc(0, 4); }, kCheck},
    {"QueueOfEmptyMessages", [] { vexo_message_queue_alloc(4, 0); }, kCheck},
    {"QueuePutWithoutQueue", [] { uint32_t m = 0; vexo_message_queue_put(nullptr, &m, 0); }, kCheck},
    {"QueueFreeInIsr", [] { VexoMessageQueue* q = vexo_message_queue_alloc(1, 1); run_in_isr([&] { vexo_message_queue_free(q); }); }, kCheck},
    {"SemaphoreWithoutMaximum", [] { vexo_semaphore_alloc(0, 0); }, kCheck},
    {"SemaphoreInitialAboveMaximum", [] { vexo_semaphore_alloc(1, 2); }, kCheck},
    {"MutexOfUnknownType", [] { vexo_mutex_alloc(static_cast<VexoMutexType>(2)); }, kCheck},
    {"MutexFreeWithoutMutex", [] { vexo_mutex_free(nullptr); }, kCheck},
    {"StreamBufferOfNoBytes", [] { vexo_stream_buffer_alloc(0, 1); }, kCheck},
    {"TimerWithoutCallback", [] { vexo_timer_alloc(nullptr, VexoTimerTypeOnce, nullptr); }, kCheck},
    {"TimerStartForEver", [] { vexo_timer_start(vexo_timer_alloc([](void*) {}, VexoTimerTypeOnce, nullptr), 0xFFFFFFFFu); }, kCheck},
    {"TimerStartWithoutPeriod", [] { vexo_timer_start(vexo_timer_alloc([](void*) {}, VexoTimerTypeOnce, nullptr), 0); }, kKernelAssert},
    {"DelayInIsr", [] { run_in_isr([] { vexo_delay_tick(1); }); }, kCheck},
    {"DelayInTheIdleTask", [] {
         // The hooks live on this stack, which stays in place during the delay below, so they
         // remain valid while the idle task uses them.
         KernelHooks hooks{};
         hooks.idle_hook = [] { vexo_delay_tick(1); };
         kernel_set_hooks(&hooks);
         // Blocking the caller gives the idle task time to run and reach the hook. The crash
         // should come well within the 5000 ms; if it does not, the statement returns and the test
         // fails.
         vexo_delay_ms(5000); }, kCheck},
    // Whatever the kernel itself refuses ends in the same crash routine.
    {"BlockingInsideACriticalSection", [] { __vexo_critical_enter(); vexo_delay_tick(1); }, kKernelAssert},
    // Threads.
    {"JoinItself", [] { run_in_thread([] { return vexo_thread_join(vexo_thread_get_current()) ? 0 : 1; }); }, kCheck},
    {"JoinServiceThread", [] { vexo_thread_join(vexo_thread_alloc_service("Service", 8192, wait_for_ever, nullptr)); }, kCheck},
    {"JoinWithoutThread", [] { vexo_thread_join(nullptr); }, kCheck},
    {"FreeRunningThread", [] { vexo_thread_free(running_thread()); }, kCheck},
    {"FreeServiceThread", [] { vexo_thread_free(vexo_thread_alloc_service("Service", 8192, wait_for_ever, nullptr)); }, kCheck},
    {"SetNameWhileRunning", [] { vexo_thread_set_name(running_thread(), "Renamed"); }, kCheck},
    {"SetCallbackWhileRunning", [] { vexo_thread_set_callback(running_thread(), wait_for_ever); }, kCheck},
    {"SignalCallbackSetByAnotherWhileRunning", [] { vexo_thread_set_signal_callback(running_thread(), nullptr, nullptr); }, kCheck},
    {"StartRunningThread", [] { vexo_thread_start(running_thread()); }, kCheck},
    {"StartWithoutBody", [] { VexoThread* t = stopped_thread(); vexo_thread_set_callback(t, nullptr); vexo_thread_start(t); }, kCheck},
    {"StartWithoutStack", [] { VexoThread* t = vexo_thread_alloc(); vexo_thread_set_callback(t, wait_for_ever); vexo_thread_start(t); }, kCheck},
    {"ReturnCodeWhileRunning", [] { vexo_thread_get_return_code(running_thread()); }, kCheck},
    {"StackSizeNotInWords", [] { vexo_thread_set_stack_size(stopped_thread(), 4098); }, kCheck},
    {"StackSizeAboveTheLimit", [] { vexo_thread_set_stack_size(stopped_thread(), 262144); }, kCheck},
    {"StackSizeOfService", [] { vexo_thread_set_stack_size(vexo_thread_alloc_service("Service", 8192, wait_for_ever, nullptr), 4096); }, kCheck},
    {"PriorityAbove31", [] { vexo_thread_set_priority(stopped_thread(), static_cast<VexoThreadPriority>(32)); }, kCheck},
    {"CurrentPriorityAbove31", [] { vexo_thread_set_current_priority(static_cast<VexoThreadPriority>(32)); }, kCheck},
    {"ServiceThreadReturns", [] {
         // This body returns straight away, which a service thread may not do, so starting it is
         // the whole misuse.
         VexoThread* service = vexo_thread_alloc_service("Service", 8192, [](void*) -> int32_t { return 0; }, nullptr);
         vexo_thread_start(service);
         // The crash happens in the service thread, not here. Without this wait the statement
         // could return before that thread had run, and the death test would report that nothing
         // died.
         vexo_thread_flags_wait(0x1, VexoFlagWaitAny, VexoWaitForever); }, "Service threads MUST NOT return"},
    {"RuntimeLocalStorageSlot", [] { vexo_thread_local_storage_pointer_set(vexo_thread_get_current_id(), 1, nullptr); }, kCheck},
    {"SuspendWithoutThread", [] { vexo_thread_suspend(nullptr); }, kCheck},
    {"SignalWithoutThread", [] { vexo_thread_signal(nullptr, VexoSignalExit, nullptr); }, kCheck},
    {"YieldInIsr", [] { run_in_isr([] { vexo_thread_yield(); }); }, kCheck},
    {"StdoutWithoutThread", [] { vexo_thread_stdout_write("x\n", 2); }, kCheck},
    {"StdinWithoutThread", [] { char c; vexo_thread_stdin_read(&c, 1, 0); }, kCheck},
    {"ThreadListPositionOutOfRange", [] { vexo_thread_list_get_at(vexo_thread_list_alloc(), 0); }, kCheck},
    {"EnumerateInIsr", [] { VexoThreadList* l = vexo_thread_list_alloc(); run_in_isr([&] { vexo_thread_enumerate(l); }); }, kCheck},
};

// Needs no members of its own: the running kernel comes from the global test environment in the
// fixture, not from a per-test set-up.
class Misuse : public ::testing::TestWithParam<MisuseCase> {};

// Passes when the child leaves with the crash routine's exit status and its stderr contains the
// message; either one alone is not enough. The fixture selects the "threadsafe" death-test style,
// so each case starts the binary afresh with its own runtime, and leaked objects, replaced hooks
// or an open critical section cannot reach the next case.
TEST_P(Misuse, StopsTheSystem) {
    EXPECT_EXIT(GetParam().statement(), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                GetParam().message);
}

// Test names use the row's name in place of its index, so adding a row in the middle does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, Misuse, ::testing::ValuesIn(kMisuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
