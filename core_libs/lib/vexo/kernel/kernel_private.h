#pragma once

// Internals shared by the kernel's own files and its tests; never included from outside.

#include "kernel.h"
#include "kernel_sync.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kernel {

// ---------------------------------------------------------------------------------------------
// Assertions: every broken invariant goes to the assert hook, which does not return.

[[noreturn]] void assert_failed(const char* expression, const char* file, int line);

#define KERNEL_ASSERT(expression)                                                                  \
    do {                                                                                           \
        if (!(expression)) ::kernel::assert_failed(#expression, __FILE__, __LINE__);               \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Time. Deadlines are absolute nanoseconds on CLOCK_MONOTONIC (kNoDeadline: wait for ever), so a
// timed wait never depends on the 32-bit tick and ends correctly across its wrap.

constexpr int64_t kNoDeadline = -1;
constexpr int64_t kNanosPerTick = 1000000;

void ensure_init();
void clock_init();
// kernel_get_total_runtime counts from kernel_start.
void clock_mark_runtime_origin();
// The kernel's clock: CLOCK_MONOTONIC plus whatever tests advanced it by.
int64_t monotonic_ns();
// The same moment on CLOCK_MONOTONIC itself, which the condition variables wait on.
int64_t real_deadline(int64_t deadline);
// Ticks since kernel_init, without wrap.
uint64_t elapsed_ticks();
// The 32-bit tick value that corresponds to `elapsed` ticks since kernel_init.
uint32_t tick_of(uint64_t elapsed);
// The moment at which the tick reaches `timeout` ticks from now (tick-aligned, like a tick
// interrupt would wake the task), or kNoDeadline for KERNEL_WAIT_FOREVER.
int64_t deadline_after(uint32_t timeout);
int64_t deadline_at_elapsed_tick(uint64_t tick);
inline bool deadline_passed(int64_t deadline) {
    return deadline >= 0 && monotonic_ns() >= deadline;
}

// ---------------------------------------------------------------------------------------------
// Per-thread state: the task the thread runs, and its interrupt-context bookkeeping.

struct TaskRecord;

struct ThreadState {
    TaskRecord* task;
    uint32_t critical_nesting;
    uint32_t scheduler_depth;
    int irq;
    bool in_isr;
    bool masked;
};

extern constinit thread_local ThreadState t_thread;

// The caller's task, adopting a foreign thread on first use; nullptr in interrupt context.
TaskRecord* current_task();
// Asserts that the caller may block: not in interrupt context, not in a critical section,
// not holding a scheduler suspension. Returns the caller's task.
TaskRecord* task_for_blocking();

// ---------------------------------------------------------------------------------------------
// Task record: lives in KernelTaskStatic (or on the heap for adopted threads).

enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

struct TaskRecord {
    uint32_t magic;
    char name[KERNEL_TASK_NAME_MAX];
    std::atomic<uint32_t> priority;
    KernelTaskFunction function;
    void* argument;
    bool adopted;
    bool thread_created;
    pthread_t thread;
    clockid_t cpu_clock;

    // Stack mapping: [guard page][usable stack][alternate signal stack].
    void* mapping;
    size_t mapping_size;
    uintptr_t stack_base;
    size_t stack_size;
    uintptr_t guard_low;
    uintptr_t guard_high;
    void* alt_stack;
    size_t alt_stack_size;
    stack_t previous_alt_stack;  // the thread's own, given back when it ends

    // Everything below is guarded by `mutex`; `cond` is waited on only by the task itself.
    Mutex mutex;
    CondVar cond;
    bool permit;
    bool blocked;
    bool thread_live;  // cpu_clock is valid
    bool passed_gate;  // the task body has begun (or the thread was adopted)
    uint32_t notify_value[KERNEL_NOTIFY_SLOTS];
    NotifyState notify_state[KERNEL_NOTIFY_SLOTS];
    uint64_t cpu_final_us;

    // Written under `mutex`, read lock-free at kernel-call entry.
    std::atomic<bool> suspended;
    std::atomic<bool> deleted;
    std::atomic<bool> ended;

    std::atomic<void*> locals[KERNEL_LOCAL_POINTERS];
    // Wakers between setting the permit and signalling.
    std::atomic<uint32_t> unparkers;

    // Registry links and reaping, guarded by the registry lock.
    TaskRecord* prev;
    TaskRecord* next;
    bool thread_known;  // `thread` holds the created thread
    bool reaped;
    bool reap_claimed;
};

constexpr uint32_t kTaskMagic = 0x7A5C0DE1u;

inline TaskRecord* task_from(KernelTask* task) {
    auto* record = reinterpret_cast<TaskRecord*>(task);
    KERNEL_ASSERT(record != nullptr && record->magic == kTaskMagic);
    return record;
}
inline const TaskRecord* task_from(const KernelTask* task) {
    return task_from(const_cast<KernelTask*>(task));
}
inline KernelTask* handle_of(TaskRecord* record) {
    return reinterpret_cast<KernelTask*>(record);
}

// Stops the calling task when another asked for its deletion or suspension (safe points only:
// never inside a critical section or a scheduler suspension).
void checkpoint(TaskRecord* self);
// Ends the calling task's thread; never returns.
[[noreturn]] void exit_current_task();

// How a wait on the task's own condition variable ended.
enum class WaitEnd { Satisfied, TimedOut, Deleted };

// Waits on the task's own condition variable until `ready()` (evaluated under the task's mutex,
// which the caller holds), the deadline, or a deletion request (when `abortable`). A suspended
// task stays parked until resumed. Marks the task Blocked meanwhile.
template <class Ready>
WaitEnd wait_on_task(TaskRecord* self, int64_t deadline, bool abortable, Ready&& ready) {
    self->blocked = true;
    WaitEnd end = WaitEnd::Satisfied;
    for (;;) {
        if (abortable && self->deleted.load(std::memory_order_relaxed)) {
            end = WaitEnd::Deleted;
            break;
        }
        if (self->suspended.load(std::memory_order_relaxed)) {
            self->cond.wait(self->mutex);
            continue;
        }
        if (ready()) break;
        if (deadline_passed(deadline)) {
            end = WaitEnd::TimedOut;
            break;
        }
        self->cond.wait_until(self->mutex, real_deadline(deadline));
    }
    self->blocked = false;
    return end;
}

// Parks until another thread unparks the task, the deadline passes, or deletion is requested.
WaitEnd park(TaskRecord* self, int64_t deadline);
// Runs `change()` under the task's mutex and signals the task afterwards when it returns true.
// The signal goes out after the unlock, so that the task does not wake into a held mutex; the
// `unparkers` count keeps the record alive meanwhile (see wait_for_unparkers).
template <class Change>
void change_and_signal(TaskRecord* task, Change&& change) {
    task->unparkers.fetch_add(1, std::memory_order_relaxed);
    bool signal;
    {
        LockGuard guard(task->mutex);
        signal = change();
    }
    if (signal) task->cond.signal();
    task->unparkers.fetch_sub(1, std::memory_order_release);
}

// Sets the task's permit and signals it.
void unpark(TaskRecord* task);
// A task record is destroyed or handed back only once nobody is still signalling it.
void wait_for_unparkers(TaskRecord* record);
// Drops a permit left over from an earlier wait whose waker lost the race against a timeout.
void clear_permit(TaskRecord* self);

// ---------------------------------------------------------------------------------------------
// Task registry (task list), stacks and guard pages.

void registry_add(TaskRecord* record);
void registry_remove(TaskRecord* record);
// The creating thread records the new thread's handle (reaping needs it to join).
void registry_thread_known(TaskRecord* record, pthread_t thread);
// Called by a task's thread once it has nothing left to do but return.
void registry_mark_ended(TaskRecord* record);
// Wakes every waiting task to measure its deadline again (the clock was advanced).
void wake_all_tasks();
// Reaps every ended task that nobody has claimed yet (the idle task's job).
void reap_ended_tasks();
// Waits until the task ended, then joins its thread, releases its stack and unlinks the record
// unless another reaper claimed it (then waits for that one). Idempotent.
void reap(TaskRecord* record);
// Tells the idle task that a task ended.
void wake_reaper();

bool stack_allocate(TaskRecord* record, size_t declared_bytes);
void stack_release(TaskRecord* record);
size_t stack_high_water(const TaskRecord* record);
void guard_register(TaskRecord* record);
void guard_unregister(TaskRecord* record);
void install_fault_handlers();
// Per thread: the alternate signal stack the fault handler runs on.
void install_alt_stack(TaskRecord* record);
void restore_alt_stack(TaskRecord* record);

uint64_t task_cpu_us(TaskRecord* record);
KernelTaskState task_state(TaskRecord* record);

// ---------------------------------------------------------------------------------------------
// Start-up state.

bool scheduler_started();
// Blocks a freshly created task until kernel_start.
void wait_start_gate(TaskRecord* self);
void wake_start_gate();
void start_idle_task();
void start_timer_task();
KernelStackOverflowHook stack_overflow_hook();
KernelIdleHook idle_hook();

// Internal queue receive with an absolute deadline (the timer task waits for its next expiry).
bool queue_receive_until(KernelQueue* queue, void* item, int64_t deadline);

} // namespace kernel
