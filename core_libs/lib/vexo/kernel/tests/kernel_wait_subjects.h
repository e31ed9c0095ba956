/*
 * Puts queues, semaphores, mutexes, event groups, stream buffers and task notifications behind one
 * interface, so that a test can loop over kSubjects and treat them alike. make_subject turns a
 * name and a state into a subject, and make_waiting_subject picks the state that blocks. A test
 * then calls attempt on the waiting task, has make_possible called elsewhere if the wait is to
 * succeed, and finishes with after. The kernel objects are built in storage inside the subjects
 * and deleted by their destructors, so no task may still be waiting on a subject when it is
 * destroyed.
 */
#pragma once

// One waiting operation on one kernel object, in a state where it can proceed at once or has to
// wait: shared by the wait table and the tick-wrap tests.

#include "kernel_test_support.h"

#include <cstring>
#include <memory>
#include <string>

namespace kernel_test {

// What the states mean depends on the subject: a full semaphore has its maximum count, a full
// mutex is held and a full notification slot has one pending.
enum class State { Empty, Full };

// One operation on one kernel object. `blocks_when` names the state in which it has to wait;
// `make_possible` runs on the helper task and lets a waiting call succeed.
class Subject {
public:
    // Virtual because subjects are owned and destroyed through a unique_ptr to this base.
    virtual ~Subject() = default;
    virtual State blocks_when() const = 0;
    // Returns whether the operation succeeded within `timeout` ticks; false stands for a timeout.
    virtual bool attempt(uint32_t timeout) = 0;
    virtual void make_possible() = 0;
    // Undoes what a successful attempt took (a held mutex), on the caller's side.
    virtual void after(bool succeeded, Helper& helper) {}
};

// A queue of two ints. Receiving and peeking wait while it is empty, both kinds of sending while
// it is full.
class QueueSubject : public Subject {
public:
    enum class Op { Receive, Peek, Send, SendFront };
    QueueSubject(Op op, State state) : op_(op) {
        queue_ = kernel_queue_create_static(&storage_, 2, sizeof(int), buffer_);
        // The state is tested in the loop condition, so an empty queue gets no items and a full
        // one gets 0 and 1.
        for (int i = 0; state == State::Full && i < 2; ++i) kernel_queue_send(queue_, &i, 0);
    }
    ~QueueSubject() override { kernel_queue_delete(queue_); }
    State blocks_when() const override {
        return op_ == Op::Send || op_ == Op::SendFront ? State::Full : State::Empty;
    }
    bool attempt(uint32_t timeout) override {
        int value = 5;
        switch (op_) {
        case Op::Receive: return kernel_queue_receive(queue_, &value, timeout);
        case Op::Peek: return kernel_queue_peek(queue_, &value, timeout);
        case Op::Send: return kernel_queue_send(queue_, &value, timeout);
        case Op::SendFront: return kernel_queue_send_front(queue_, &value, timeout);
        }
        return false;
    }
    void make_possible() override {
        int value = 9;
        // Performs the opposite operation: a blocked reader gets an item, a blocked sender gets a
        // free slot. One call lets one attempt through.
        if (blocks_when() == State::Empty) {
            kernel_queue_send(queue_, &value, 0);
        } else {
            kernel_queue_receive(queue_, &value, 0);
        }
    }

private:
    Op op_;
    KernelQueueStatic storage_{};
    uint8_t buffer_[2 * sizeof(int)]{};
    KernelQueue* queue_;
};

class SemaphoreSubject : public Subject {
public:
    SemaphoreSubject(uint32_t max_count, State state) {
        // Full starts at the maximum, for example 3 of 3, and Empty at 0, where a take has to wait
        // until make_possible gives once.
        semaphore_ = kernel_semaphore_create_static(&storage_, max_count,
                                                    state == State::Full ? max_count : 0);
    }
    ~SemaphoreSubject() override { kernel_semaphore_delete(semaphore_); }
    State blocks_when() const override { return State::Empty; }
    bool attempt(uint32_t timeout) override { return kernel_semaphore_take(semaphore_, timeout); }
    void make_possible() override { kernel_semaphore_give(semaphore_); }

private:
    KernelSemaphoreStatic storage_{};
    KernelSemaphore* semaphore_;
};

// Full: the helper holds the mutex.
class MutexSubject : public Subject {
public:
    // The helper takes the mutex because the holder must not be the task under test, which could
    // simply take a recursive mutex again. This must not run on the helper itself: run would wait
    // for a job that cannot start until the current one ends.
    MutexSubject(bool recursive, State state, Helper& helper) {
        mutex_ = kernel_mutex_create_static(&storage_, recursive);
        if (state == State::Full) {
            helper.run([this] { kernel_mutex_take(mutex_, 0); });
            held_by_helper_ = true;
        }
    }
    ~MutexSubject() override { kernel_mutex_delete(mutex_); }
    State blocks_when() const override { return State::Full; }
    bool attempt(uint32_t timeout) override { return kernel_mutex_take(mutex_, timeout); }
    // Has to run on the helper, since a mutex is given back by the task that holds it.
    void make_possible() override {
        kernel_mutex_give(mutex_);
        held_by_helper_ = false;
    }
    // After a success the attempting task owns the mutex, so this must then be called on that
    // task. After a timeout the helper may still hold it and gives it back here, before the
    // destructor deletes it. The flag prevents a second give when make_possible has already run.
    void after(bool succeeded, Helper& helper) override {
        if (succeeded) {
            EXPECT_TRUE(kernel_mutex_give(mutex_));
        }
        if (held_by_helper_) helper.run([this] { make_possible(); });
    }

private:
    KernelMutexStatic storage_{};
    KernelMutex* mutex_;
    bool held_by_helper_ = false;
};

class EventGroupSubject : public Subject {
public:
    static constexpr uint32_t kBit = 0x10;
    explicit EventGroupSubject(State state) {
        group_ = kernel_event_group_create_static(&storage_);
        // The extra bit 0x1 is one the attempt does not wait for, so the result has to be masked.
        if (state == State::Full) kernel_event_group_set_bits(group_, kBit | 0x1);
    }
    ~EventGroupSubject() override { kernel_event_group_delete(group_); }
    State blocks_when() const override { return State::Empty; }
    bool attempt(uint32_t timeout) override {
        uint32_t bits = kernel_event_group_wait_bits(group_, kBit, true, false, timeout);
        // The returned bits may include others: 0x11 & 0x10 is 0x10 and counts as met, while 0x01
        // alone does not.
        bool met = (bits & kBit) != 0;
        if (met) {
            EXPECT_EQ(kernel_event_group_get_bits(group_) & kBit, 0u) << "clear on exit";
        }
        return met;
    }
    void make_possible() override { kernel_event_group_set_bits(group_, kBit); }

private:
    KernelEventGroupStatic storage_{};
    KernelEventGroup* group_;
};

// Receiving waits on an empty buffer and sending on a full one; both attempts work with 8 bytes,
// half of kSize.
class StreamSubject : public Subject {
public:
    static constexpr size_t kSize = 16;
    static constexpr size_t kTrigger = 4;
    StreamSubject(bool receive, State state) : receive_(receive) {
        stream_ = kernel_stream_buffer_create_static(&storage_, kSize, kTrigger, buffer_);
        uint8_t bytes[kSize] = {};
        if (state == State::Full) kernel_stream_buffer_send(stream_, bytes, kSize, 0);
    }
    ~StreamSubject() override { kernel_stream_buffer_delete(stream_); }
    State blocks_when() const override { return receive_ ? State::Empty : State::Full; }
    bool attempt(uint32_t timeout) override {
        uint8_t bytes[8] = {};
        // One byte or more counts as success, because make_possible supplies only kTrigger bytes,
        // 4 of the 8 asked for. A send succeeds only if all 8 bytes were accepted.
        if (receive_) return kernel_stream_buffer_receive(stream_, bytes, sizeof(bytes), timeout) > 0;
        return kernel_stream_buffer_send(stream_, bytes, sizeof(bytes), timeout) == sizeof(bytes);
    }
    void make_possible() override {
        uint8_t bytes[8] = {};
        if (receive_) {
            // Exactly the trigger level, the least that should wake a blocked receiver.
            kernel_stream_buffer_send(stream_, bytes, kTrigger, 0);
        } else {
            // Taking 8 of the 16 bytes frees just the room that the blocked send needs.
            kernel_stream_buffer_receive(stream_, bytes, sizeof(bytes), 0);
        }
    }

private:
    bool receive_;
    KernelStreamBufferStatic storage_{};
    uint8_t buffer_[kSize + 1]{};
    KernelStreamBuffer* stream_;
};

// The caller's own notification slot 2; Full: a notification is pending.
class NotifySubject : public Subject {
public:
    // The slot belongs to the constructing task, so the subject must be created on the task that
    // will call attempt. make_possible may run elsewhere because it addresses the stored task.
    NotifySubject(bool take, State state) : take_(take), task_(kernel_task_get_current()) {
        if (state == State::Full) make_possible();
    }
    ~NotifySubject() override {
        // The slot outlives the subject, so both its pending state and its value are cleared;
        // otherwise a later subject on the same task would not start empty.
        kernel_task_notify_state_clear(task_, 2);
        kernel_task_notify_value_clear(task_, 2, ~0u);
    }
    State blocks_when() const override { return State::Empty; }
    bool attempt(uint32_t timeout) override {
        if (take_) return kernel_task_notify_take(2, true, timeout) != 0;
        uint32_t value = 0;
        bool received = kernel_task_notify_wait(2, 0, ~0u, &value, timeout);
        if (received) {
            // The value must be exactly 0x8, so a bit left over from an earlier use of the slot
            // also fails here.
            EXPECT_EQ(value, 0x8u);
        }
        return received;
    }
    // Setting bits keeps the value at 0x8 however often this is called, where adding would make it
    // 0x10 the second time.
    void make_possible() override { kernel_task_notify(task_, 2, 0x8, KernelNotifySetBits, nullptr); }

private:
    bool take_;
    KernelTask* task_;
};

// Returns null for an unknown name. Only the mutexes use the helper, and the notification subjects
// bind to the calling task.
inline std::unique_ptr<Subject> make_subject(const std::string& name, State state, Helper& helper) {
    using Op = QueueSubject::Op;
    if (name == "QueueReceive") return std::make_unique<QueueSubject>(Op::Receive, state);
    if (name == "QueuePeek") return std::make_unique<QueueSubject>(Op::Peek, state);
    if (name == "QueueSend") return std::make_unique<QueueSubject>(Op::Send, state);
    if (name == "QueueSendFront") return std::make_unique<QueueSubject>(Op::SendFront, state);
    if (name == "CountingSemaphore") return std::make_unique<SemaphoreSubject>(3, state);
    if (name == "BinarySemaphore") return std::make_unique<SemaphoreSubject>(1, state);
    if (name == "Mutex") return std::make_unique<MutexSubject>(false, state, helper);
    if (name == "RecursiveMutex") return std::make_unique<MutexSubject>(true, state, helper);
    if (name == "EventGroup") return std::make_unique<EventGroupSubject>(state);
    if (name == "StreamReceive") return std::make_unique<StreamSubject>(true, state);
    if (name == "StreamSend") return std::make_unique<StreamSubject>(false, state);
    if (name == "NotifyTake") return std::make_unique<NotifySubject>(true, state);
    if (name == "NotifyWait") return std::make_unique<NotifySubject>(false, state);
    return nullptr;
}

struct SubjectInfo {
    const char* name;
    bool usable_in_isr;
};

// Each name must match a branch in make_subject, or the factories return null for it.
inline constexpr SubjectInfo kSubjects[] = {
    {"QueueReceive", true},    {"QueuePeek", true},       {"QueueSend", true},
    {"QueueSendFront", true},  {"CountingSemaphore", true}, {"BinarySemaphore", true},
    {"Mutex", false},          {"RecursiveMutex", false}, {"EventGroup", false},
    {"StreamReceive", true},   {"StreamSend", true},      {"NotifyTake", false},
    {"NotifyWait", false},
};

// The subject in the state in which its operation has to wait.
inline std::unique_ptr<Subject> make_waiting_subject(const std::string& name, Helper& helper) {
    // The blocking state can only be asked of an instance, so an empty subject is built first and
    // replaced if it would not wait. For "Mutex" the free one is discarded for one that the helper
    // holds.
    std::unique_ptr<Subject> subject = make_subject(name, State::Empty, helper);
    if (subject && subject->blocks_when() == State::Full) subject = make_subject(name, State::Full, helper);
    return subject;
}

} // namespace kernel_test
