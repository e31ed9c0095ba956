// Task notifications: KERNEL_NOTIFY_SLOTS words per task, guarded by the task's own mutex; the
// task waits on its own condition variable, so a notification wakes exactly that task.

#include "kernel_private.h"

namespace kernel {
namespace {

// A null task stands for the calling one. The slot is checked here, so callers can index the
// notify arrays directly.
TaskRecord* notify_target(KernelTask* task, uint32_t slot) {
    KERNEL_ASSERT(slot < KERNEL_NOTIFY_SLOTS);
    TaskRecord* target = task ? task_from(task) : current_task();
    KERNEL_ASSERT(target != nullptr);
    return target;
}

// Waits (task mutex held) until the slot received a notification or the deadline passes.
// Returns false on timeout; ends the task when it is deleted meanwhile (the caller's LockGuard
// releases the mutex as the exit unwinds).
bool wait_received(TaskRecord* self, uint32_t slot, uint32_t timeout) {
    // Set under the mutex the caller already holds, so no notification falls between its check and
    // this wait. A pending mark is overwritten, so only a fresh notification ends the wait.
    self->notify_state[slot] = kWaiting;
    WaitEnd end = wait_on_task(self, deadline_after(timeout), true,
                               [&] { return self->notify_state[slot] == kReceived; });
    if (end == WaitEnd::Deleted) {
        self->notify_state[slot] = kNotWaiting;
        exit_current_task();
    }
    // After a timeout the slot still reads kWaiting; both callers reset it before they release the
    // mutex.
    return end == WaitEnd::Satisfied;
}

} // namespace
} // namespace kernel

using namespace kernel;

extern "C" {

bool kernel_task_notify(KernelTask* task, uint32_t slot, uint32_t value, KernelNotifyAction action,
                        uint32_t* previous) {
    TaskRecord* target = notify_target(task, slot);
    bool notified = true;
    change_and_signal(target, [&] {
        uint32_t& word = target->notify_value[slot];
        // The old word is reported even when the action below is refused.
        if (previous) *previous = word;
        NotifyState was = target->notify_state[slot];
        switch (action) {
        case KernelNotifyNoAction:
            break;
        case KernelNotifySetBits:
            word |= value;
            break;
        case KernelNotifyIncrement:
            ++word;
            break;
        case KernelNotifySetValueWithOverwrite:
            word = value;
            break;
        case KernelNotifySetValueWithoutOverwrite:
            // An unconsumed notification wins: word and state stay as they are and the caller gets
            // false.
            if (was == kReceived) {
                notified = false;
                return false;
            }
            word = value;
            break;
        default:
            KERNEL_ASSERT(!"unknown notify action");
        }
        // Even KernelNotifyNoAction marks the slot, so a waiter wakes with its word unchanged.
        target->notify_state[slot] = kReceived;
        return was == kWaiting;
    });
    return notified;
}

bool kernel_task_notify_wait(uint32_t slot, uint32_t clear_on_entry, uint32_t clear_on_exit,
                             uint32_t* value, uint32_t timeout) {
    KERNEL_ASSERT(slot < KERNEL_NOTIFY_SLOTS);
    TaskRecord* self = timeout == 0 ? current_task() : task_for_blocking();
    KERNEL_ASSERT(self != nullptr);
    LockGuard guard(self->mutex);
    // With a notification already pending, neither the entry clear nor the wait happens.
    if (self->notify_state[slot] != kReceived) {
        self->notify_value[slot] &= ~clear_on_entry;
        if (timeout != 0) wait_received(self, slot, timeout);
    }
    // Copied before the exit bits are cleared: word 5 with clear_on_exit 1 reports 5 and leaves 4.
    // A timeout also fills it in, so only the return value tells the two apart.
    if (value) *value = self->notify_value[slot];
    bool received = self->notify_state[slot] == kReceived;
    if (received) self->notify_value[slot] &= ~clear_on_exit;
    self->notify_state[slot] = kNotWaiting;
    return received;
}

uint32_t kernel_task_notify_take(uint32_t slot, bool clear, uint32_t timeout) {
    KERNEL_ASSERT(slot < KERNEL_NOTIFY_SLOTS);
    TaskRecord* self = timeout == 0 ? current_task() : task_for_blocking();
    KERNEL_ASSERT(self != nullptr);
    LockGuard guard(self->mutex);
    // The word decides here, not the state: a pending notification that left it at 0 still waits.
    if (self->notify_value[slot] == 0 && timeout != 0) wait_received(self, slot, timeout);
    uint32_t taken = self->notify_value[slot];
    // A word of 3 returns 3 and leaves 2, or 0 with clear set. A 0 is left alone, so it cannot
    // wrap.
    if (taken != 0) self->notify_value[slot] = clear ? 0 : taken - 1;
    self->notify_state[slot] = kNotWaiting;
    return taken;
}

bool kernel_task_notify_state_clear(KernelTask* task, uint32_t slot) {
    TaskRecord* target = notify_target(task, slot);
    LockGuard guard(target->mutex);
    bool pending = target->notify_state[slot] == kReceived;
    // Only a pending mark is dropped; kWaiting must survive, or the next notification would not
    // signal the waiter. The word is kept.
    if (pending) target->notify_state[slot] = kNotWaiting;
    return pending;
}

uint32_t kernel_task_notify_value_clear(KernelTask* task, uint32_t slot, uint32_t bits) {
    TaskRecord* target = notify_target(task, slot);
    LockGuard guard(target->mutex);
    uint32_t before = target->notify_value[slot];
    // The state is untouched, so a pending notification stays pending. Clearing 0x03 from 0x0F
    // leaves 0x0C and returns 0x0F.
    target->notify_value[slot] &= ~bits;
    return before;
}

} // extern "C"
