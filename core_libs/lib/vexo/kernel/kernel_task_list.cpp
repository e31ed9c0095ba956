// The task list: every created or adopted task until it is reaped, snapshots for statistics,
// and the idle task that reaps ended tasks (a stack is released only after its thread ended).

#include "kernel_private.h"

#include <array>
#include <vector>

namespace kernel {
namespace {

struct Registry {
    Mutex mutex;
    CondVar changed;
    // Oldest first, so that snapshots list tasks in the order they appeared.
    TaskRecord* head = nullptr;
    TaskRecord* tail = nullptr;
    size_t count = 0;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

KernelTaskStatic g_idle_storage;
std::atomic<KernelTask*> g_idle{nullptr};

constexpr uint32_t kIdleHookTicks = 100;

// Without an idle hook the idle task sleeps until a task ends, so an idle system stays idle.
void idle_main(void*) {
    for (;;) {
        KernelIdleHook hook = idle_hook();
        kernel_task_notify_take(0, true, hook ? kIdleHookTicks : KERNEL_WAIT_FOREVER);
        reap_ended_tasks();
        if (hook) hook();
    }
}

void unlink(Registry& r, TaskRecord* record) {
    (record->prev ? record->prev->next : r.head) = record->next;
    (record->next ? record->next->prev : r.tail) = record->prev;
    record->prev = record->next = nullptr;
    --r.count;
}

} // namespace

void registry_add(TaskRecord* record) {
    Registry& r = registry();
    LockGuard guard(r.mutex);
    record->next = nullptr;
    record->prev = r.tail;
    (r.tail ? r.tail->next : r.head) = record;
    r.tail = record;
    ++r.count;
}

void registry_remove(TaskRecord* record) {
    Registry& r = registry();
    LockGuard guard(r.mutex);
    unlink(r, record);
    record->reaped = true;
    r.changed.broadcast();
}

void registry_thread_known(TaskRecord* record, pthread_t thread) {
    Registry& r = registry();
    LockGuard guard(r.mutex);
    record->thread = thread;
    record->thread_known = true;
    r.changed.broadcast();
}

void registry_mark_ended(TaskRecord* record) {
    Registry& r = registry();
    LockGuard guard(r.mutex);
    record->ended.store(true);
    r.changed.broadcast();
}

void wake_all_tasks() {
    Registry& r = registry();
    std::vector<TaskRecord*> tasks;
    {
        LockGuard guard(r.mutex);
        for (TaskRecord* t = r.head; t != nullptr; t = t->next) {
            // Keeps the record alive until it was signalled (see wait_for_unparkers).
            t->unparkers.fetch_add(1, std::memory_order_relaxed);
            tasks.push_back(t);
        }
    }
    for (TaskRecord* t : tasks) {
        // A waiter holds its mutex from its deadline check into its wait, so once this lock was
        // had it either measures with the new clock or already waits for the signal.
        { LockGuard guard(t->mutex); }
        t->cond.signal();
        t->unparkers.fetch_sub(1, std::memory_order_release);
    }
}

// Joins the thread of a task whose reaping the caller has claimed, releases its stack and marks
// it reaped. Only a claim lets anyone touch the record here: once reaped, its storage may be
// reused at once.
void finish_reaping(TaskRecord* record, pthread_t thread) {
    Registry& r = registry();
    pthread_join(thread, nullptr);
    {
        // Unlinked before the stack goes away: snapshots read stacks under this lock.
        LockGuard guard(r.mutex);
        unlink(r, record);
    }
    guard_unregister(record);
    stack_release(record);
    wait_for_unparkers(record);
    LockGuard guard(r.mutex);
    record->reaped = true;
    r.changed.broadcast();
}

void reap(TaskRecord* record) {
    Registry& r = registry();
    pthread_t thread;
    {
        LockGuard guard(r.mutex);
        while (!record->ended.load() || !record->thread_known) r.changed.wait(r.mutex);
        if (record->reap_claimed) {
            while (!record->reaped) r.changed.wait(r.mutex);
            return;
        }
        record->reap_claimed = true;
        thread = record->thread;
    }
    finish_reaping(record, thread);
}

void reap_ended_tasks() {
    Registry& r = registry();
    for (;;) {
        TaskRecord* found = nullptr;
        pthread_t thread;
        {
            LockGuard guard(r.mutex);
            for (TaskRecord* t = r.head; t != nullptr; t = t->next) {
                if (!t->adopted && t->ended.load() && t->thread_known && !t->reap_claimed) {
                    found = t;
                    found->reap_claimed = true;
                    thread = found->thread;
                    break;
                }
            }
        }
        if (found == nullptr) return;
        finish_reaping(found, thread);
    }
}

void wake_reaper() {
    if (KernelTask* idle = g_idle.load()) {
        kernel_task_notify(idle, 0, 1, KernelNotifyIncrement, nullptr);
    }
}

void start_idle_task() {
    KernelTask* idle = kernel_task_create_static(&g_idle_storage, KERNEL_IDLE_TASK_NAME, 0,
                                                 KERNEL_IDLE_TASK_STACK, idle_main, nullptr);
    KERNEL_ASSERT(idle != nullptr);
    g_idle.store(idle);
}

} // namespace kernel

using namespace kernel;

extern "C" {

void kernel_task_wait_reaped(KernelTask* task) {
    TaskRecord* record = task_from(task);
    KERNEL_ASSERT(!record->adopted);
    KERNEL_ASSERT(record != t_thread.task);
    task_for_blocking();
    reap(record);
}

size_t kernel_task_count(void) {
    ensure_init();
    Registry& r = registry();
    LockGuard guard(r.mutex);
    return r.count;
}

size_t kernel_task_snapshot(KernelTaskStatus* statuses, size_t capacity, uint32_t* total_runtime) {
    ensure_init();
    Registry& r = registry();
    LockGuard guard(r.mutex);
    if (total_runtime) *total_runtime = kernel_get_total_runtime();
    size_t written = 0;
    for (TaskRecord* t = r.head; t != nullptr && written < capacity; t = t->next) {
        KernelTaskStatus& status = statuses[written++];
        status.task = handle_of(t);
        status.name = t->name;
        status.priority = t->priority.load(std::memory_order_relaxed);
        status.stack_base = t->stack_base;
        status.stack_size = t->stack_size;
        status.stack_high_water = stack_high_water(t);
        LockGuard task_guard(t->mutex);
        status.state = task_state(t);
        status.runtime_counter = static_cast<uint32_t>(task_cpu_us(t));
    }
    return written;
}

} // extern "C"
