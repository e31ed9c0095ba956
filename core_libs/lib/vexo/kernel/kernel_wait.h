#pragma once

// Waiting on kernel objects. Each object guards its state with one mutex and keeps FIFO lists of
// the tasks blocked on it; a blocked task sleeps on its own condition variable, so a wake reaches
// exactly one task.
//
// Queues, semaphores, mutexes and event groups hand over: the waker completes the operation on
// the waiter's behalf (copies the item, passes the count or the ownership, applies the bits)
// before it wakes it, and the woken task returns without taking the object's lock again. Stream
// buffers re-check instead: the woken reader or writer looks at the buffer itself.
//
// Hand-over order matters for speed and lifetime: the waker marks the waiter handed over, then
// unparks its task, and touches neither afterwards, so the woken task returns without taking the
// object's lock again. Every wait starts without a permit, so a task that finds its permit knows
// that its own waker has finished; otherwise it looks under the object's lock, where no waker
// can be halfway.

#include "kernel_private.h"

#include <atomic>

namespace kernel {

struct Waiter {
    TaskRecord* task = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    std::atomic<bool> handed_over{false};
    bool queued = false;

    bool woken() const { return handed_over.load(std::memory_order_acquire); }
    // Queue hand-over: where the item comes from or goes to.
    const void* source = nullptr;
    void* destination = nullptr;
    bool front = false;
    bool peek = false;
    // Event-group request and result.
    uint32_t bits = 0;
    uint32_t result = 0;
    bool wait_all = false;
    bool clear_on_exit = false;
};

class WaitList {
public:
    bool empty() const { return head_ == nullptr; }
    Waiter* front() const { return head_; }

    void push_back(Waiter* waiter) {
        waiter->prev = tail_;
        waiter->next = nullptr;
        if (tail_) {
            tail_->next = waiter;
        } else {
            head_ = waiter;
        }
        tail_ = waiter;
        waiter->queued = true;
    }

    void remove(Waiter* waiter) {
        if (!waiter->queued) return;
        (waiter->prev ? waiter->prev->next : head_) = waiter->next;
        (waiter->next ? waiter->next->prev : tail_) = waiter->prev;
        waiter->prev = waiter->next = nullptr;
        waiter->queued = false;
    }

    // Takes `waiter` off the list and wakes it. Caller holds the object's lock.
    void wake(Waiter* waiter) {
        remove(waiter);
        TaskRecord* task = waiter->task;
        waiter->handed_over.store(true, std::memory_order_release);
        unpark(task);
    }

    void wake_one() {
        if (head_) wake(head_);
    }

    void wake_all() {
        while (head_) wake(head_);
    }

private:
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// An object's lock that a hand-over wait may leave released. A task ended while it waits exits
// with the lock held, and this guard releases it as the exit unwinds the stack.
class ObjectLock {
public:
    explicit ObjectLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ObjectLock() {
        if (owned_) mutex_.unlock();
    }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

    void lock() {
        mutex_.lock();
        owned_ = true;
    }
    void unlock() {
        owned_ = false;
        mutex_.unlock();
    }

private:
    Mutex& mutex_;
    bool owned_ = true;
};

// Blocks until a waker hands the operation over (true; the lock may be released then) or the
// deadline passes (false, lock held). Called with the lock held and `waiter` filled in.
inline bool wait_for_handover(ObjectLock& lock, WaitList& list, Waiter& waiter, int64_t deadline) {
    TaskRecord* self = task_for_blocking();
    waiter.task = self;
    clear_permit(self);
    list.push_back(&waiter);
    for (;;) {
        lock.unlock();
        WaitEnd end = park(self, deadline);
        if (end == WaitEnd::Satisfied && waiter.woken()) return true;
        lock.lock();
        if (waiter.woken()) return true;
        if (end == WaitEnd::Deleted) {
            list.remove(&waiter);
            exit_current_task();
        }
        if (end == WaitEnd::TimedOut || deadline_passed(deadline)) {
            list.remove(&waiter);
            return false;
        }
    }
}

// Re-checking wait: runs `attempt()` (lock held) until it succeeds or the deadline passes,
// blocking on `list` in between. Called and returns with the lock held. A task ended while it
// waits passes a wake it received on to the next waiter.
template <class Attempt>
bool block_until(ObjectLock& lock, WaitList& list, int64_t deadline, Attempt&& attempt) {
    TaskRecord* self = task_for_blocking();
    for (;;) {
        Waiter waiter;
        waiter.task = self;
        clear_permit(self);
        list.push_back(&waiter);
        lock.unlock();
        WaitEnd end = park(self, deadline);
        lock.lock();
        list.remove(&waiter);
        if (end == WaitEnd::Deleted) {
            if (waiter.woken()) list.wake_one();
            exit_current_task();
        }
        if (attempt()) return true;
        if (end == WaitEnd::TimedOut || deadline_passed(deadline)) return false;
    }
}

} // namespace kernel
