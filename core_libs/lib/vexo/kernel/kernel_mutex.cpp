// Mutexes with a known owner; a recursive mutex counts its holder's nesting. Priorities are not
// used for scheduling on the host, so there is no priority inheritance to do.

#include "kernel_object.h"
#include "kernel_wait.h"

namespace kernel {
namespace {

// Implements ownership by handover: owner, depth and the queue of takers change together under
// lock. A free mutex, or a recursive one its holder takes again, is granted at once; otherwise the
// task queues. The giver records the next owner before waking it, so no third task can slip in
// between.
struct KMutex {
    static constexpr uint32_t kMagic = 0x4D555458u;
    uint32_t magic = kMagic;
    Mutex lock;
    WaitList takers;
    std::atomic<TaskRecord*> owner{nullptr};
    uint32_t depth = 0;
    bool recursive;

    // The caller must hold lock. A holder retaking a non-recursive mutex gets false and is treated
    // like any other contender.
    bool take(TaskRecord* self) {
        TaskRecord* holder = owner.load(std::memory_order_relaxed);
        if (holder == nullptr) {
            owner.store(self, std::memory_order_relaxed);
            depth = 1;
            return true;
        }
        if (holder == self && recursive) {
            ++depth;
            return true;
        }
        return false;
    }
};

KMutex* mutex_from(const KernelMutex* handle) {
    return object_from<KMutex>(handle);
}

} // namespace
} // namespace kernel

using namespace kernel;

extern "C" {

KernelMutex* kernel_mutex_create_static(KernelMutexStatic* storage, bool recursive) {
    auto* mutex = object_construct<KMutex>(storage);
    mutex->recursive = recursive;
    return reinterpret_cast<KernelMutex*>(mutex);
}

void kernel_mutex_delete(KernelMutex* handle) {
    KMutex* mutex = mutex_from(handle);
    object_destroy(mutex, [mutex] { return mutex->takers.empty(); });
}

bool kernel_mutex_take(KernelMutex* handle, uint32_t timeout) {
    KMutex* mutex = mutex_from(handle);
    KERNEL_ASSERT(!t_thread.in_isr);
    TaskRecord* self = current_task();
    ObjectLock lock(mutex->lock);
    if (mutex->take(self)) return true;
    if (timeout == 0) return false;
    Waiter waiter;
    // No second take() after the wait: the giver has already stored the new owner with depth 1.
    return wait_for_handover(lock, mutex->takers, waiter, deadline_after(timeout));
}

bool kernel_mutex_give(KernelMutex* handle) {
    KMutex* mutex = mutex_from(handle);
    KERNEL_ASSERT(!t_thread.in_isr);
    TaskRecord* self = current_task();
    LockGuard guard(mutex->lock);
    // A give by a task that isn't the owner changes nothing.
    if (mutex->owner.load(std::memory_order_relaxed) != self) return false;
    // After three nested takes, depth goes 3, 2, 1, 0 and only the third give releases.
    if (--mutex->depth == 0) {
        // Ownership passes straight to the longest waiting task.
        Waiter* next = mutex->takers.front();
        // Read next before waking it: the Waiter sits on the taker's stack and may be gone once
        // that task runs.
        mutex->owner.store(next ? next->task : nullptr, std::memory_order_relaxed);
        mutex->depth = next ? 1 : 0;
        if (next) mutex->takers.wake(next);
    }
    return true;
}

KernelTask* kernel_mutex_get_owner(const KernelMutex* handle) {
    // Read without the lock, so the answer may be outdated on return; a free mutex yields nullptr.
    return handle_of(mutex_from(handle)->owner.load(std::memory_order_relaxed));
}

} // extern "C"
