// Event groups: 24 bits under one lock. The setter decides for every waiter whether its
// condition is met, hands it the bits as they were at that moment and applies clear-on-exit
// after all waiters were considered, so several waiters never lose a wake-up to each other.

#include "kernel_object.h"
#include "kernel_wait.h"

namespace kernel {
namespace {

struct EventGroup {
    static constexpr uint32_t kMagic = 0x45564E54u;
    uint32_t magic = kMagic;
    Mutex lock;
    WaitList waiters;
    std::atomic<uint32_t> bits{0};
};

EventGroup* group_from(const KernelEventGroup* handle) {
    return object_from<EventGroup>(handle);
}

bool condition_met(uint32_t value, uint32_t wanted, bool wait_all) {
    return wait_all ? (value & wanted) == wanted : (value & wanted) != 0;
}

void check_bits(uint32_t bits) {
    KERNEL_ASSERT((bits & ~KERNEL_EVENT_GROUP_BITS_MASK) == 0);
}

} // namespace
} // namespace kernel

using namespace kernel;

extern "C" {

KernelEventGroup* kernel_event_group_create_static(KernelEventGroupStatic* storage) {
    return reinterpret_cast<KernelEventGroup*>(object_construct<EventGroup>(storage));
}

void kernel_event_group_delete(KernelEventGroup* handle) {
    EventGroup* group = group_from(handle);
    object_destroy(group, [group] { return group->waiters.empty(); });
}

uint32_t kernel_event_group_set_bits(KernelEventGroup* handle, uint32_t bits) {
    EventGroup* group = group_from(handle);
    check_bits(bits);
    LockGuard guard(group->lock);
    uint32_t value = group->bits.load(std::memory_order_relaxed) | bits;
    uint32_t cleared = 0;
    Waiter* waiter = group->waiters.front();
    while (waiter != nullptr) {
        Waiter* next = waiter->next;
        if (condition_met(value, waiter->bits, waiter->wait_all)) {
            waiter->result = value;
            if (waiter->clear_on_exit) cleared |= waiter->bits;
            group->waiters.wake(waiter);
        }
        waiter = next;
    }
    value &= ~cleared;
    group->bits.store(value, std::memory_order_relaxed);
    return value;
}

uint32_t kernel_event_group_clear_bits(KernelEventGroup* handle, uint32_t bits) {
    EventGroup* group = group_from(handle);
    check_bits(bits);
    LockGuard guard(group->lock);
    uint32_t before = group->bits.load(std::memory_order_relaxed);
    group->bits.store(before & ~bits, std::memory_order_relaxed);
    return before;
}

uint32_t kernel_event_group_get_bits(const KernelEventGroup* handle) {
    return group_from(handle)->bits.load(std::memory_order_relaxed);
}

uint32_t kernel_event_group_wait_bits(KernelEventGroup* handle, uint32_t bits, bool clear_on_exit,
                                      bool wait_all, uint32_t timeout) {
    EventGroup* group = group_from(handle);
    check_bits(bits);
    KERNEL_ASSERT(bits != 0);
    ObjectLock lock(group->lock);
    uint32_t value = group->bits.load(std::memory_order_relaxed);
    if (condition_met(value, bits, wait_all)) {
        if (clear_on_exit) group->bits.store(value & ~bits, std::memory_order_relaxed);
        return value;
    }
    if (timeout == 0) return value;

    // The setter completes the wait on our behalf (result and clearing), so a wake is never
    // re-checked against bits that another waiter may already have cleared.
    Waiter waiter;
    waiter.bits = bits;
    waiter.wait_all = wait_all;
    waiter.clear_on_exit = clear_on_exit;
    if (wait_for_handover(lock, group->waiters, waiter, deadline_after(timeout))) return waiter.result;
    return group->bits.load(std::memory_order_relaxed);
}

} // extern "C"
