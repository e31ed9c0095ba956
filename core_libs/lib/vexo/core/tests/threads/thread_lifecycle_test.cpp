// Which thread runs each state callback, restarts, join, return codes and signals.

#include "runtime_fixture.h"

#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using runtime_test::init_thread;
using runtime_test::wait_until;

// Pairs a state with the thread that ran the callback. The defaulted comparison lets a whole run
// be checked as one vector, order included.
struct StateEvent {
    VexoThreadState state;
    VexoThreadId ran_in;
    bool operator==(const StateEvent&) const = default;
};

constexpr uint32_t kExitFlag = 1u << 0;

// Shared by the worker's body, the state callback and the test. The events are written from
// several threads, so they are reached under the lock; the two plain fields are set before the
// first start and then only read.
struct Worker {
    std::mutex lock;
    std::vector<StateEvent> events;
    std::atomic<int32_t> runs{0};
    int32_t base_result = 0;
    bool waits_for_exit_signal = false;

    size_t event_count() {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }

    // Hands over the events and leaves the vector empty, so the next run counts from zero again.
    std::vector<StateEvent> take_events() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(events, {});
    }
};

// Records the calling thread's id, not that of the thread whose state changed. The difference
// between the two is what the lifecycle test checks.
void record_state(VexoThread*, VexoThreadState state, void* context) {
    auto* worker = static_cast<Worker*>(context);
    std::lock_guard<std::mutex> guard(worker->lock);
    worker->events.push_back({state, vexo_thread_get_current_id()});
}

// Runs in the signalling thread, so it cannot end the worker itself. It sets a flag on the worker,
// whose id arrives as the context, and the worker wakes and returns. Signals other than the exit
// signal are reported as not handled.
bool exit_on_signal(uint32_t signal, void* arg, void* context) {
    if (signal != VexoSignalExit) return false;
    vexo_thread_flags_set(context, kExitFlag);
    return true;
}

int32_t worker_body(void* context) {
    auto* worker = static_cast<Worker*>(context);
    if (worker->waits_for_exit_signal) {
        VexoThread* self = vexo_thread_get_current();
        // Installing the callback also tells the test that the worker is ready: it polls for a
        // callback before it signals, since a signal sent earlier would find nobody to handle it.
        vexo_thread_set_signal_callback(self, exit_on_signal, vexo_thread_get_id(self));
        vexo_thread_flags_wait(kExitFlag, VexoFlagWaitAny, VexoWaitForever);
        // Removed before the body returns. Otherwise the poll in the next run would see the old
        // callback at once and could signal before the restarted worker had got this far.
        vexo_thread_set_signal_callback(self, nullptr, nullptr);
    }
    // fetch_add yields the count before the increment, so with a base of 40 three runs return 40,
    // 41 and 42. A repeated or stale return code would therefore show.
    return worker->base_result + worker->runs.fetch_add(1);
}

// One way of ending a thread, repeated for a number of runs on the same VexoThread.
struct LifecycleCase {
    const char* name;
    int runs;
    bool join_after_stopped; // join a thread that has already finished
    bool ends_on_exit_signal;
};

const LifecycleCase kLifecycleCases[] = {
    {"ReturnsJoinedWhileRunning", 1, false, false},
    {"ReturnsJoinedAfterStopped", 1, true, false},
    {"StartedAgainAfterStopping", 3, false, false},
    {"EndsOnExitSignal", 2, false, true},
};

class ThreadLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

// Each run must give exactly four events. Starting is reported in the thread that calls start,
// Running and Stopping in the thread itself, and Stopped in "Init", which retires it.
TEST_P(ThreadLifecycle, StateCallbacksRunWhereTheChangeIsMade) {
    const LifecycleCase& test_case = GetParam();
    Worker worker;
    worker.base_result = 40;
    worker.waits_for_exit_signal = test_case.ends_on_exit_signal;
    VexoThread* thread = vexo_thread_alloc_ex("Lifecycle", 8192, worker_body, &worker);
    vexo_thread_set_state_callback(thread, record_state);
    vexo_thread_set_state_context(thread, &worker);
    // Taken once, before the first start, and compared in every run, so the test also requires the
    // id to stay the same across restarts.
    const VexoThreadId self = vexo_thread_get_id(thread);
    const VexoThreadId starter = vexo_thread_get_current_id();
    const VexoThreadId init = vexo_thread_get_id(init_thread());

    for (int run = 0; run < test_case.runs; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(vexo_thread_get_state(thread), VexoThreadStateStopped);
        vexo_thread_start(thread);
        if (test_case.ends_on_exit_signal) {
            ASSERT_TRUE(wait_until([&] { return vexo_thread_get_signal_callback(thread) != nullptr; }));
            EXPECT_TRUE(vexo_thread_signal(thread, VexoSignalExit, nullptr));
        }
        if (test_case.join_after_stopped) {
            // Waits for the Stopped state without joining, so that the join below meets a thread
            // that has already finished.
            ASSERT_TRUE(wait_until(
                [&] { return vexo_thread_get_state(thread) == VexoThreadStateStopped; }));
        }
        EXPECT_TRUE(vexo_thread_join(thread));
        EXPECT_EQ(vexo_thread_get_state(thread), VexoThreadStateStopped);
        EXPECT_EQ(vexo_thread_get_return_code(thread), 40 + run);
        // The Stopped callback runs in "Init" and may still be running when join returns.
        ASSERT_TRUE(wait_until([&] { return worker.event_count() == 4; }));
        const std::vector<StateEvent> expected = {
            {VexoThreadStateStarting, starter},
            {VexoThreadStateRunning, self},
            {VexoThreadStateStopping, self},
            {VexoThreadStateStopped, init},
        };
        // Taking the events also clears them, which the wait for four events in the next run
        // relies on.
        EXPECT_EQ(worker.take_events(), expected);
    }
    // Reached after the last run's Stopped event was recorded, so no state callback is still due
    // that would use the local worker.
    vexo_thread_free(thread);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadLifecycle, ::testing::ValuesIn(kLifecycleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stores the signal before it decides the result, so a caller can tell a callback that refused
// from one that was not called.
bool answer_with_arg(uint32_t signal, void* arg, void* context) {
    *static_cast<uint32_t*>(context) = signal;
    return arg != nullptr;
}

TEST(ThreadSignal, GoesToTheCallbackInTheCallersThreadWithItsContext) {
    // This thread is not started, so the callback can run nowhere but in the calling thread.
    VexoThread* thread = vexo_thread_alloc();
    EXPECT_FALSE(vexo_thread_signal(thread, VexoSignalExit, nullptr)) << "no callback: not handled";

    uint32_t seen = 0;
    int arg = 0;
    vexo_thread_set_signal_callback(thread, answer_with_arg, &seen);
    EXPECT_EQ(vexo_thread_get_signal_callback(thread), answer_with_arg);
    EXPECT_TRUE(vexo_thread_signal(thread, VexoSignalCustom + 3, &arg));
    EXPECT_EQ(seen, VexoSignalCustom + 3u);
    // A null argument makes the callback return false. The changed value of `seen` below proves
    // that it ran and that its answer was passed through.
    EXPECT_FALSE(vexo_thread_signal(thread, VexoSignalAboutToExit, nullptr));
    EXPECT_EQ(seen, static_cast<uint32_t>(VexoSignalAboutToExit));
    vexo_thread_free(thread);
}

TEST(ThreadPriority, IsSetForTheNextStartAndForTheCallerAtOnce) {
    const int32_t seen = runtime_test::run_in_thread([] {
        const VexoThreadPriority before = vexo_thread_get_current_priority();
        vexo_thread_set_current_priority(VexoThreadPriorityHigh);
        // Packs both priorities into the one result a thread can return: the one it started with
        // times 100, plus the one it has now. They cannot overlap, because priorities do not go
        // above 31.
        return static_cast<int32_t>(before) * 100 + vexo_thread_get_current_priority();
    });
    EXPECT_EQ(seen, VexoThreadPriorityNormal * 100 + VexoThreadPriorityHigh);
}

TEST(ThreadLocalStorage, SlotZeroBelongsToUsers) {
    int marker = 0;
    // Runs in a fresh thread, so slot 0 is expected to be empty at first; the check on the current
    // thread then shows that writing slot 0 left the record in slot 1 alone.
    runtime_test::run_in_thread([&] {
        VexoThreadId self = vexo_thread_get_current_id();
        EXPECT_EQ(vexo_thread_local_storage_pointer_get(self, 0), nullptr);
        vexo_thread_local_storage_pointer_set(self, 0, &marker);
        EXPECT_EQ(vexo_thread_local_storage_pointer_get(self, 0), &marker);
        EXPECT_NE(vexo_thread_get_current(), nullptr) << "slot 1 still holds the record";
        return 0;
    });
}

TEST(ThreadQueries, AnswerForTheTaskAndNothingForInterrupts) {
    runtime_test::run_in_thread(
        [] {
            VexoThreadId self = vexo_thread_get_current_id();
            EXPECT_EQ(self, vexo_thread_get_id(vexo_thread_get_current()));
            EXPECT_STREQ(vexo_thread_get_name(self), "Named");
            EXPECT_GT(vexo_thread_get_stack_space(self), 0u);
            return 0;
        },
        "Named");
    EXPECT_EQ(vexo_thread_get_name(nullptr), nullptr);
    EXPECT_EQ(vexo_thread_get_stack_space(nullptr), 0u);
    VexoThreadId main_task = vexo_thread_get_current_id();
    // The id captured here is that of the running task and not null, so the empty answers come
    // from the interrupt context and not from a missing thread.
    runtime_test::run_in_isr([&] {
        EXPECT_EQ(vexo_thread_get_current(), nullptr);
        EXPECT_EQ(vexo_thread_get_current_id(), nullptr);
        EXPECT_EQ(vexo_thread_get_name(main_task), nullptr);
        EXPECT_EQ(vexo_thread_get_stack_space(main_task), 0u);
    });
}

} // namespace
