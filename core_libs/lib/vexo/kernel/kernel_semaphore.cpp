// Counting and binary semaphores: a count under one lock and a FIFO of blocked takers.

#include "kernel_object.h"
#include "kernel_wait.h"

namespace kernel {
namespace {

// Hands out units from a bounded count. A take lowers the count or, when it is 0, sleeps on the
// list of takers; a give passes its unit to the first taker or, when none waits, raises the count.
// Both run under the lock, which keeps a positive count and a waiting taker from existing
// together.
struct Semaphore {
    static constexpr uint32_t kMagic = 0x53454D41u;
    uint32_t magic = kMagic;
    Mutex lock;
    WaitList takers;
    uint32_t count;
    uint32_t max_count;
};

Semaphore* semaphore_from(const KernelSemaphore* handle) {
    return object_from<Semaphore>(handle);
}

} // namespace
} // namespace kernel

using namespace kernel;

extern "C" {

KernelSemaphore* kernel_semaphore_create_static(KernelSemaphoreStatic* storage, uint32_t max_count,
                                                uint32_t initial_count) {
    KERNEL_ASSERT(max_count > 0 && initial_count <= max_count);
    auto* semaphore = object_construct<Semaphore>(storage);
    semaphore->count = initial_count;
    semaphore->max_count = max_count;
    return reinterpret_cast<KernelSemaphore*>(semaphore);
}

void kernel_semaphore_delete(KernelSemaphore* handle) {
    Semaphore* semaphore = semaphore_from(handle);
    object_destroy(semaphore, [semaphore] { return semaphore->takers.empty(); });
}

bool kernel_semaphore_take(KernelSemaphore* handle, uint32_t timeout) {
    Semaphore* semaphore = semaphore_from(handle);
    ObjectLock lock(semaphore->lock);
    if (semaphore->count > 0) {
        --semaphore->count;
        return true;
    }
    if (timeout == 0) return false;
    Waiter waiter;
    // Being woken is itself the unit: give leaves the count alone in that case, so a woken taker
    // must not lower it.
    return wait_for_handover(lock, semaphore->takers, waiter, deadline_after(timeout));
}

bool kernel_semaphore_give(KernelSemaphore* handle) {
    Semaphore* semaphore = semaphore_from(handle);
    LockGuard guard(semaphore->lock);
    // As max_count is above 0, a full count also means that no taker is waiting. With max_count 1,
    // a second give in a row returns false.
    if (semaphore->count == semaphore->max_count) return false;
    // A waiting taker gets the count directly (takers wait only while the count is 0).
    if (Waiter* taker = semaphore->takers.front()) {
        semaphore->takers.wake(taker);
    } else {
        ++semaphore->count;
    }
    return true;
}

uint32_t kernel_semaphore_get_count(const KernelSemaphore* handle) {
    Semaphore* semaphore = semaphore_from(handle);
    LockGuard guard(semaphore->lock);
    return semaphore->count;
}

uint32_t kernel_semaphore_get_max_count(const KernelSemaphore* handle) {
    // Needs no lock, since the value is set at creation and not changed afterwards.
    return semaphore_from(handle)->max_count;
}

} // extern "C"
