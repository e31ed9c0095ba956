// Hooks, start-up, the start gate, stop, and the scheduler-suspension lock.

#include "kernel_private.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kernel {
namespace {

// Keeps one process-wide state, created on first use, that other kernel code reads through small
// accessors. ensure_init runs the one-time set-up, and the public calls that may come first go
// through it. New tasks sleep in wait_start_gate until kernel_start has created the idle and timer
// tasks and set started. kernel_wait_for_stop shares that mutex and condition, so a broadcast can
// wake both kinds of waiter and each re-checks its own condition in a loop. Scheduler suspension
// is separate: a recursive lock plus a depth counted per thread.
void default_assert_hook(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Kernel assertion failed: %s at %s:%d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

void default_stack_overflow_hook(KernelTask*, const char* name) {
    // Async-signal-safe: runs inside the fault handler.
    static const char prefix[] = "Stack overflow in task ";
    size_t length = 0;
    while (name[length] != '\0') ++length;
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    ignored = write(STDERR_FILENO, name, length);
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(134);
}

struct StartState {
    std::atomic<KernelAssertHook> assert_hook{default_assert_hook};
    std::atomic<KernelStackOverflowHook> overflow_hook{default_stack_overflow_hook};
    std::atomic<KernelIdleHook> idle_hook{nullptr};

    Mutex gate_mutex;
    CondVar gate_cond;
    // Written under gate_mutex but also read without it, hence atomic; stop_requested is touched
    // only under the mutex and can stay a plain bool.
    std::atomic<bool> started{false};
    bool stop_requested = false;

    pthread_mutex_t scheduler_lock;
};

StartState& start_state() {
    // Never freed, so a thread still running during process exit cannot meet a destroyed state.
    static StartState* state = [] {
        auto* created = new StartState();
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&created->scheduler_lock, &attributes);
        pthread_mutexattr_destroy(&attributes);
        return created;
    }();
    return *state;
}

std::once_flag g_init_once;

void init_once() {
    start_state();
    clock_init();
    install_fault_handlers();
}

} // namespace

void ensure_init() {
    std::call_once(g_init_once, init_once);
}

void assert_failed(const char* expression, const char* file, int line) {
    start_state().assert_hook.load()(expression, file, line);
    // Reached only when an installed hook returns; it keeps the noreturn promise that
    // KERNEL_ASSERT relies on.
    std::abort();
}

bool scheduler_started() {
    return start_state().started.load(std::memory_order_acquire);
}

void wait_start_gate(TaskRecord* self) {
    StartState& state = start_state();
    // Pairs with the release store in kernel_start: a task passing here without the mutex still
    // sees everything done before the gate opened.
    if (state.started.load(std::memory_order_acquire)) return;
    LockGuard guard(state.gate_mutex);
    while (!state.started.load(std::memory_order_relaxed)) {
        if (self->deleted.load()) break;
        state.gate_cond.wait(state.gate_mutex);
    }
}

// A deletion before the start must be able to end a task still waiting at the gate.
void wake_start_gate() {
    StartState& state = start_state();
    // Holding the mutex keeps the broadcast from falling between a waiter's check of deleted and
    // its sleep; the flag must be set before this call.
    LockGuard guard(state.gate_mutex);
    state.gate_cond.broadcast();
}

KernelStackOverflowHook stack_overflow_hook() {
    return start_state().overflow_hook.load();
}

KernelIdleHook idle_hook() {
    return start_state().idle_hook.load();
}

} // namespace kernel

using namespace kernel;

extern "C" {

void kernel_set_hooks(const KernelHooks* hooks) {
    ensure_init();
    if (hooks == nullptr) return;
    StartState& state = start_state();
    // A null member leaves the current hook in place, so a hook can be replaced but not removed.
    if (hooks->assert_hook) state.assert_hook.store(hooks->assert_hook);
    if (hooks->stack_overflow_hook) state.overflow_hook.store(hooks->stack_overflow_hook);
    if (hooks->idle_hook) {
        state.idle_hook.store(hooks->idle_hook);
        wake_reaper();
    }
}

void kernel_init(void) {
    ensure_init();
}

void kernel_start(void) {
    ensure_init();
    StartState& state = start_state();
    {
        LockGuard guard(state.gate_mutex);
        if (state.started.load()) return;
    }
    // The kernel's own tasks exist before the gate opens: a task that resets the system at once
    // (an exec of the image) must not meet their creation half done.
    start_idle_task();
    start_timer_task();
    {
        LockGuard guard(state.gate_mutex);
        // Set before started is published, so no task released by the gate runs ahead of the
        // runtime origin.
        clock_mark_runtime_origin();
        state.started.store(true, std::memory_order_release);
        state.gate_cond.broadcast();
    }
}

void kernel_wait_for_stop(void) {
    ensure_init();
    TaskRecord* self = task_for_blocking();
    (void)self;
    StartState& state = start_state();
    LockGuard guard(state.gate_mutex);
    while (!state.stop_requested) state.gate_cond.wait(state.gate_mutex);
}

void kernel_stop(void) {
    ensure_init();
    StartState& state = start_state();
    LockGuard guard(state.gate_mutex);
    // Never reset, so a wait that begins after the stop returns at once.
    state.stop_requested = true;
    state.gate_cond.broadcast();
}

KernelSchedulerState kernel_scheduler_state(void) {
    ensure_init();
    if (!scheduler_started()) return KernelSchedulerNotStarted;
    // The depth is the calling thread's own: while another thread holds the suspension, this one
    // still reads Running.
    return t_thread.scheduler_depth > 0 ? KernelSchedulerSuspended : KernelSchedulerRunning;
}

void kernel_scheduler_suspend(void) {
    ensure_init();
    KERNEL_ASSERT(!t_thread.in_isr);
    // Blocks while another thread holds a suspension. Nested calls by one thread succeed: two
    // suspends give depth 2 and need two resumes before others get in.
    pthread_mutex_lock(&start_state().scheduler_lock);
    ++t_thread.scheduler_depth;
}

void kernel_scheduler_resume(void) {
    KERNEL_ASSERT(t_thread.scheduler_depth > 0);
    --t_thread.scheduler_depth;
    pthread_mutex_unlock(&start_state().scheduler_lock);
}

} // extern "C"
