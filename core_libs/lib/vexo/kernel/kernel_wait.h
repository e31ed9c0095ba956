#pragma once

// Waiting on kernel objects. Each object guards its state with one mutex and keeps FIFO lists of
// the tasks blocked on it; a blocked task sleeps on its own condition variable. A wake pops the
// first waiter and unparks exactly that task, so a send wakes one receiver, not all of them.
// A woken waiter re-checks the object's state: whoever finds the condition true first takes it.

#include "kernel_private.h"

namespace kernel {

struct Waiter {
    TaskRecord* task = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool woken = false;
    bool queued = false;
    // Object-specific: event-group request and result.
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

    // Takes `waiter` off the list and unparks its task. Caller holds the object's lock.
    static void wake(WaitList& list, Waiter* waiter) {
        list.remove(waiter);
        waiter->woken = true;
        unpark(waiter->task);
    }

    void wake_one() {
        if (head_) wake(*this, head_);
    }

    void wake_all() {
        while (head_) wake(*this, head_);
    }

private:
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// Runs `attempt()` (with `lock` held) until it succeeds or the deadline passes, blocking on
// `list` in between. Called and returns with `lock` held. A task deleted while it waits leaves
// the list (passing a wake it received on to the next waiter) and ends: its thread exits with
// `lock` held and the caller's LockGuard releases it while the exit unwinds the stack.
template <class Attempt>
bool block_until(Mutex& lock, WaitList& list, int64_t deadline, Attempt&& attempt) {
    TaskRecord* self = task_for_blocking();
    for (;;) {
        Waiter waiter;
        waiter.task = self;
        list.push_back(&waiter);
        lock.unlock();
        WaitEnd end = park(self, deadline);
        lock.lock();
        list.remove(&waiter);
        if (end == WaitEnd::Deleted) {
            if (waiter.woken) list.wake_one();
            exit_current_task();
        }
        if (attempt()) return true;
        if (end == WaitEnd::TimedOut || deadline_passed(deadline)) return false;
    }
}

// The usual shape of a blocking call: try at once, give up for timeout 0, else block.
template <class Attempt>
bool attempt_or_block(Mutex& lock, WaitList& list, uint32_t timeout, Attempt&& attempt) {
    if (attempt()) return true;
    if (timeout == 0) return false;
    return block_until(lock, list, deadline_after(timeout), attempt);
}

} // namespace kernel
