// Tasks: creation on a stack of their own, the thread body, adoption of foreign threads,
// deletion, suspension, delays and per-task attributes.

#include "kernel_private.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kernel {

// Runs each task as a POSIX thread paired with a TaskRecord, placed in caller storage for created
// tasks and on the heap for adopted threads. A created thread binds itself to its record, waits at
// the start gate and then runs its function. Deleting or suspending another task is cooperative:
// the request sets an atomic flag, and the target acts on it at a checkpoint or in a wait. Threads
// leave by returning or through pthread_exit, and either way a destructor closes the record.
static_assert(sizeof(TaskRecord) <= sizeof(KernelTaskStatic), "KernelTaskStatic too small");
static_assert(alignof(TaskRecord) <= 16, "KernelTaskStatic under-aligned");

namespace {

// The thread's last word on its record: its CPU time is read here for good.
void mark_thread_ended(TaskRecord* record) {
    {
        LockGuard guard(record->mutex);
        // Must come before thread_live is cleared, because task_cpu_us then returns the stored
        // value instead of reading the thread's clock.
        record->cpu_final_us = task_cpu_us(record);
        record->thread_live = false;
        record->deleted.store(true);
    }
    t_thread.task = nullptr;
}

// Adopted threads have no storage of their own; their record lives on the heap and is retired
// when the thread ends.
struct AdoptedTask {
    TaskRecord* record = nullptr;
    ~AdoptedTask() {
        if (record == nullptr) return;
        mark_thread_ended(record);
        // The order matters: the record leaves the registry, then the remaining unparkers drain,
        // and only then is the memory released.
        registry_remove(record);
        wait_for_unparkers(record);
        record->~TaskRecord();
        ::operator delete(record);
    }
};

// Its destructor runs when the thread exits. On a thread that was not adopted the record stays
// null and nothing happens.
thread_local AdoptedTask t_adopted;

TaskRecord* construct_record(void* storage, const char* name, uint32_t priority, bool adopted) {
    auto* record = new (storage) TaskRecord();
    record->magic = kTaskMagic;
    // Copies at most KERNEL_TASK_NAME_MAX - 1 characters, so the last byte must already be zero
    // from construction. A null name becomes an empty one.
    std::strncpy(record->name, name ? name : "", KERNEL_TASK_NAME_MAX - 1);
    record->priority.store(priority);
    record->adopted = adopted;
    return record;
}

// Must run on the thread being bound, since it asks for the clock of pthread_self. The clock is
// stored before thread_live is set, and both under the mutex, so a reader holding it never uses an
// unset clock.
void bind_thread(TaskRecord* self) {
    LockGuard guard(self->mutex);
    pthread_getcpuclockid(pthread_self(), &self->cpu_clock);
    self->thread_live = true;
}

TaskRecord* adopt_current_thread() {
    void* storage = ::operator new(sizeof(TaskRecord));
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    TaskRecord* record = construct_record(storage, name, KERNEL_ADOPTED_TASK_PRIORITY, true);
    bind_thread(record);
    // An adopted thread is already running and passes no start gate; without this, task_state
    // would report it as ready.
    record->passed_gate = true;
    t_adopted.record = record;
    t_thread.task = record;
    registry_add(record);
    return record;
}

// Marks the end of the task body; the thread only returns after this, so the reaper's join
// waits for microseconds at most.
void finish_task(TaskRecord* self) {
    restore_alt_stack(self);
    mark_thread_ended(self);
    registry_mark_ended(self);
    wake_reaper();
}

void* task_main(void* argument) {
    auto* self = static_cast<TaskRecord*>(argument);
    t_thread.task = self;
    bind_thread(self);
    // The host shows at most 15 characters; the record keeps the full name.
    char short_name[16] = {};
    std::memcpy(short_name, self->name, std::min(std::strlen(self->name), sizeof(short_name) - 1));
    pthread_setname_np(pthread_self(), short_name);
    install_alt_stack(self);

    // Runs on return and on pthread_exit's unwinding alike.
    struct Finisher {
        TaskRecord* self;
        ~Finisher() { finish_task(self); }
    } finisher{self};

    wait_start_gate(self);
    // A task deleted before the gate opens never runs its function, but the finisher above still
    // closes its record.
    if (self->deleted.load()) return nullptr;
    {
        LockGuard guard(self->mutex);
        self->passed_gate = true;
    }
    // A task suspended before it started parks here, ahead of the first line of its function.
    checkpoint(self);
    self->function(self->argument);
    return nullptr;
}

// Inside a critical section, with the scheduler held or in an interrupt, a thread must neither
// park nor exit, as it would leave that state unfinished.
bool at_safe_point() {
    return t_thread.critical_nesting == 0 && t_thread.scheduler_depth == 0 && !t_thread.in_isr;
}

// Parks a suspended task until it is resumed; ends it when it is deleted meanwhile.
void stay_suspended(TaskRecord* self) {
    WaitEnd end;
    {
        LockGuard guard(self->mutex);
        end = wait_on_task(self, kNoDeadline, true, [&] { return !self->suspended.load(); });
    }
    // Done once the lock's scope has ended, because ending the task takes the same mutex again in
    // mark_thread_ended.
    if (end == WaitEnd::Deleted) exit_current_task();
}

} // namespace

TaskRecord* current_task() {
    if (TaskRecord* task = t_thread.task) return task;
    // Checked before adoption, which allocates memory and takes locks. Callers in an interrupt
    // must therefore be ready for null.
    if (t_thread.in_isr) return nullptr;
    ensure_init();
    return adopt_current_thread();
}

// Entry step for calls that may sleep: it rejects contexts that must not block, then lets a
// pending deletion or suspension take effect before the wait begins.
TaskRecord* task_for_blocking() {
    KERNEL_ASSERT(!t_thread.in_isr);
    KERNEL_ASSERT(t_thread.critical_nesting == 0);
    KERNEL_ASSERT(t_thread.scheduler_depth == 0);
    TaskRecord* self = current_task();
    checkpoint(self);
    return self;
}

// The relaxed loads keep the common case cheap. At an unsafe point the request is left pending for
// a later checkpoint, and deletion is handled ahead of suspension.
void checkpoint(TaskRecord* self) {
    if (self == nullptr) return;
    bool deleted = self->deleted.load(std::memory_order_relaxed);
    bool suspended = self->suspended.load(std::memory_order_relaxed);
    if ((!deleted && !suspended) || !at_safe_point()) return;
    if (deleted) exit_current_task();
    stay_suspended(self);
}

// pthread_exit unwinds the stack, which runs the finisher in task_main; for an adopted thread, the
// destructor of t_adopted does that work.
void exit_current_task() {
    KERNEL_ASSERT(at_safe_point());
    pthread_exit(nullptr);
}

// Consumes one permit. An unpark that came first makes this return at once, but permits do not add
// up: two unparks before a park release only one.
WaitEnd park(TaskRecord* self, int64_t deadline) {
    LockGuard guard(self->mutex);
    return wait_on_task(self, deadline, true, [&] {
        if (!self->permit) return false;
        self->permit = false;
        return true;
    });
}

void unpark(TaskRecord* task) {
    change_and_signal(task, [task] {
        task->permit = true;
        return true;
    });
}

void wait_for_unparkers(TaskRecord* record) {
    while (record->unparkers.load(std::memory_order_acquire) != 0) sched_yield();
}

// Drops a permit left by an earlier unpark, which would otherwise end the next park immediately.
void clear_permit(TaskRecord* self) {
    LockGuard guard(self->mutex);
    self->permit = false;
}

// The caller holds the record's mutex, so the thread cannot be marked ended between the check and
// the clock read. A reading of 2 s and 500000 ns gives 2000500.
uint64_t task_cpu_us(TaskRecord* record) {
    if (!record->thread_live) return record->cpu_final_us;
    timespec used{};
    if (clock_gettime(record->cpu_clock, &used) != 0) return record->cpu_final_us;
    return static_cast<uint64_t>(used.tv_sec) * 1000000u + static_cast<uint64_t>(used.tv_nsec) / 1000u;
}

// The order of the tests decides the answer: a task that is both suspended and blocked is reported
// as suspended. Call it with the record's mutex held.
KernelTaskState task_state(TaskRecord* record) {
    if (record->deleted.load()) return KernelTaskStateDeleted;
    if (record->suspended.load()) return KernelTaskStateSuspended;
    if (record->blocked) return KernelTaskStateBlocked;
    return record->passed_gate ? KernelTaskStateRunning : KernelTaskStateReady;
}

} // namespace kernel

using namespace kernel;

extern "C" {

KernelTask* kernel_task_create_static(KernelTaskStatic* storage,
                                      const char* name,
                                      uint32_t priority,
                                      size_t stack_bytes,
                                      KernelTaskFunction function,
                                      void* argument) {
    ensure_init();
    KERNEL_ASSERT(storage != nullptr && function != nullptr);
    KERNEL_ASSERT(priority < KERNEL_MAX_PRIORITIES);
    TaskRecord* record = construct_record(storage, name, priority, false);
    record->function = function;
    record->argument = argument;
    if (!stack_allocate(record, stack_bytes)) {
        record->~TaskRecord();
        return nullptr;
    }
    guard_register(record);
    // Registered before the thread exists, because the new thread may run, and even end, before
    // pthread_create returns.
    registry_add(record);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, reinterpret_cast<void*>(record->stack_base), record->stack_size);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, task_main, record);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        // Undoes the earlier steps in reverse order, leaving the storage free for the caller to
        // reuse.
        registry_remove(record);
        guard_unregister(record);
        stack_release(record);
        record->~TaskRecord();
        return nullptr;
    }
    registry_thread_known(record, thread);
    return handle_of(record);
}

void kernel_task_delete(KernelTask* task) {
    ensure_init();
    // An interrupt has no task of its own here, so passing a null handle from one trips the
    // assertion below.
    TaskRecord* self = t_thread.in_isr ? nullptr : current_task();
    TaskRecord* target = task ? task_from(task) : self;
    KERNEL_ASSERT(target != nullptr);
    if (target == self) {
        self->deleted.store(true);
        exit_current_task();
    }
    {
        // Setting the flag under the mutex keeps the target from missing the signal between
        // testing its condition and falling asleep. The call does not wait for the target to end.
        LockGuard guard(target->mutex);
        target->deleted.store(true);
        target->cond.signal();
    }
    // A target still held at the start gate is not waiting on its own condition variable, so the
    // gate has to be woken as well.
    wake_start_gate();
}

void kernel_task_suspend(KernelTask* task) {
    ensure_init();
    TaskRecord* self = t_thread.in_isr ? nullptr : current_task();
    TaskRecord* target = task ? task_from(task) : self;
    KERNEL_ASSERT(target != nullptr);
    if (target == self) {
        task_for_blocking();
        {
            LockGuard guard(self->mutex);
            self->suspended.store(true);
        }
        stay_suspended(self);
        return;
    }
    LockGuard guard(target->mutex);
    // Only a request: the target keeps running until it next reaches a checkpoint or a wait that
    // looks at the flag.
    target->suspended.store(true);
}

void kernel_task_resume(KernelTask* task) {
    TaskRecord* target = task_from(task);
    LockGuard guard(target->mutex);
    // Suspensions are not counted, so one resume undoes any number of them.
    target->suspended.store(false);
    target->cond.signal();
}

KernelTask* kernel_task_get_current(void) {
    return handle_of(current_task());
}

bool kernel_task_is_adopted(const KernelTask* task) {
    return task_from(task)->adopted;
}

const char* kernel_task_get_name(const KernelTask* task) {
    return task_from(task)->name;
}

uint32_t kernel_task_get_priority(const KernelTask* task) {
    return task_from(task)->priority.load(std::memory_order_relaxed);
}

void kernel_task_set_priority(KernelTask* task, uint32_t priority) {
    KERNEL_ASSERT(priority < KERNEL_MAX_PRIORITIES);
    TaskRecord* target = task ? task_from(task) : current_task();
    target->priority.store(priority, std::memory_order_relaxed);
}

KernelTaskState kernel_task_get_state(const KernelTask* task) {
    TaskRecord* record = const_cast<TaskRecord*>(task_from(task));
    LockGuard guard(record->mutex);
    return task_state(record);
}

uintptr_t kernel_task_get_stack_base(const KernelTask* task) {
    return task_from(task)->stack_base;
}

size_t kernel_task_get_stack_size(const KernelTask* task) {
    return task_from(task)->stack_size;
}

size_t kernel_task_get_stack_high_water(const KernelTask* task) {
    return stack_high_water(task_from(task));
}

uint32_t kernel_task_get_runtime_counter(const KernelTask* task) {
    TaskRecord* record = const_cast<TaskRecord*>(task_from(task));
    LockGuard guard(record->mutex);
    // The microsecond count is cut to 32 bits and wraps after about 71 minutes of CPU time.
    return static_cast<uint32_t>(task_cpu_us(record));
}

void kernel_task_yield(void) {
    KERNEL_ASSERT(!t_thread.in_isr);
    checkpoint(current_task());
    sched_yield();
}

void kernel_task_delay(uint32_t ticks) {
    if (ticks == 0) {
        kernel_task_yield();
        return;
    }
    TaskRecord* self = task_for_blocking();
    int64_t deadline = deadline_after(ticks);
    {
        LockGuard guard(self->mutex);
        // The condition is never true, so running into the deadline is the normal end; deletion is
        // the case that must not return to the caller.
        if (wait_on_task(self, deadline, true, [] { return false; }) != WaitEnd::Deleted) return;
    }
    exit_current_task();
}

void kernel_task_delay_until(uint32_t* previous_wake, uint32_t increment) {
    KERNEL_ASSERT(previous_wake != nullptr);
    TaskRecord* self = task_for_blocking();
    uint64_t elapsed = elapsed_ticks();
    uint32_t now = tick_of(elapsed);
    // Unsigned subtraction stays right across the tick wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
    uint32_t since_previous = now - *previous_wake;
    *previous_wake += increment;
    // A late caller does not sleep, and its schedule has moved on by just one period, so it
    // catches up step by step. With previous 100, increment 10 and now 125, two calls return at
    // once and the third waits for tick 130.
    if (since_previous >= increment) {
        sched_yield();
        return;
    }
    // Built on the wide tick count, not the 32-bit one. With previous 100, increment 10 and now
    // 104, the wait lasts 6 more ticks.
    int64_t deadline = deadline_at_elapsed_tick(elapsed + (increment - since_previous));
    {
        LockGuard guard(self->mutex);
        if (wait_on_task(self, deadline, true, [] { return false; }) != WaitEnd::Deleted) return;
    }
    exit_current_task();
}

void kernel_task_set_local(KernelTask* task, uint32_t index, void* value) {
    KERNEL_ASSERT(index < KERNEL_LOCAL_POINTERS);
    TaskRecord* target = task ? task_from(task) : current_task();
    KERNEL_ASSERT(target != nullptr);
    // Pairs with the acquire load in kernel_task_get_local: a thread that reads this pointer also
    // sees what was written to the object before it was stored.
    target->locals[index].store(value, std::memory_order_release);
}

void* kernel_task_get_local(KernelTask* task, uint32_t index) {
    KERNEL_ASSERT(index < KERNEL_LOCAL_POINTERS);
    TaskRecord* target = task ? task_from(task) : current_task();
    KERNEL_ASSERT(target != nullptr);
    return target->locals[index].load(std::memory_order_acquire);
}

} // extern "C"
