// Queues: a ring of fixed-size items in caller storage, one lock, FIFO lists of blocked senders
// and receivers.

#include "kernel_object.h"
#include "kernel_wait.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace kernel {
namespace {

// Passes fixed-size items between threads through a ring in memory the caller supplies. Each send
// or receive takes the lock and first tries push or pop; if that fails and time is left, it
// describes its request in a Waiter on its own stack and sleeps on one of the two lists. The
// opposite side then finishes that request under the lock, copying straight to or from the
// sleeper's memory. A blocked caller's item pointer must therefore stay valid until its call
// returns.
struct Queue {
    static constexpr uint32_t kMagic = 0x51554555u;
    uint32_t magic = kMagic;
    Mutex lock;
    // Receivers wait only while the queue is empty and senders only while it is full; an item
    // or a free slot goes straight to the first of them.
    WaitList senders;
    WaitList receivers;
    uint8_t* buffer;
    size_t capacity;
    size_t item_size;
    size_t head = 0;
    // Written only under `lock`; atomic so that counting needs no lock, which keeps a thread
    // that polls the queue from contending with the senders it waits for.
    std::atomic<size_t> count{0};

    // A separate load and store is enough because writers hold the lock. A delta of -1 becomes a
    // huge unsigned value, and the addition wraps around to count - 1.
    void add_count(ptrdiff_t delta) {
        count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    }

    // The index may run past the end: with capacity 4, head 3 and count 2, slot(5) is element 1.
    uint8_t* slot(size_t index) { return buffer + (index % capacity) * item_size; }

    // Does not check for room, so the caller must hold the lock and know that a slot is free.
    void store(const void* item, bool front) {
        if (front) {
            // Adding the capacity first keeps the unsigned subtraction from wrapping below zero:
            // with capacity 3, head 0 becomes 2.
            head = (head + capacity - 1) % capacity;
            std::memcpy(slot(head), item, item_size);
        } else {
            std::memcpy(slot(head + count.load(std::memory_order_relaxed)), item, item_size);
        }
        add_count(1);
    }

    bool push(const void* item, bool front) {
        if (count == capacity) return false;
        // Waiting peekers see the item and let it pass; the first waiting receiver takes it.
        while (Waiter* receiver = receivers.front()) {
            std::memcpy(receiver->destination, item, item_size);
            // Read before the wake, because the Waiter lives in the receiver's stack frame. If
            // only peekers were waiting, the loop empties the list and the item is stored in the
            // ring.
            bool consumed = !receiver->peek;
            receivers.wake(receiver);
            if (consumed) return true;
        }
        store(item, front);
        return true;
    }

    bool pop(void* item, bool remove) {
        if (count == 0) return false;
        std::memcpy(item, slot(head), item_size);
        if (remove) {
            head = (head + 1) % capacity;
            add_count(-1);
            // One slot was freed, so one sender is served. Filling the slot before the lock is
            // released stops a later sender from overtaking it, and the count returns to capacity.
            if (Waiter* sender = senders.front()) {
                store(sender->source, sender->front);
                senders.wake(sender);
            }
        }
        return true;
    }
};

Queue* queue_from(const KernelQueue* handle) {
    return object_from<Queue>(handle);
}

bool send(KernelQueue* handle, const void* item, uint32_t timeout, bool front) {
    Queue* queue = queue_from(handle);
    KERNEL_ASSERT(item != nullptr);
    ObjectLock lock(queue->lock);
    if (queue->push(item, front)) return true;
    if (timeout == 0) return false;
    Waiter waiter;
    waiter.source = item;
    waiter.front = front;
    return wait_for_handover(lock, queue->senders, waiter, deadline_after(timeout));
}

bool receive_until(Queue* queue, void* item, int64_t deadline, bool remove) {
    ObjectLock lock(queue->lock);
    // Tried before the deadline is looked at, so an item that is already there is delivered even
    // when the deadline has passed.
    if (queue->pop(item, remove)) return true;
    if (deadline_passed(deadline)) return false;
    Waiter waiter;
    waiter.destination = item;
    waiter.peek = !remove;
    return wait_for_handover(lock, queue->receivers, waiter, deadline);
}

bool receive(KernelQueue* handle, void* item, uint32_t timeout, bool remove) {
    Queue* queue = queue_from(handle);
    KERNEL_ASSERT(item != nullptr);
    if (timeout == 0) {
        LockGuard guard(queue->lock);
        return queue->pop(item, remove);
    }
    return receive_until(queue, item, deadline_after(timeout), remove);
}

} // namespace

bool queue_receive_until(KernelQueue* handle, void* item, int64_t deadline) {
    return receive_until(queue_from(handle), item, deadline, true);
}

} // namespace kernel

using namespace kernel;

extern "C" {

KernelQueue* kernel_queue_create_static(KernelQueueStatic* storage, size_t count, size_t item_size,
                                        uint8_t* buffer) {
    KERNEL_ASSERT(buffer != nullptr && count > 0 && item_size > 0);
    auto* queue = object_construct<Queue>(storage);
    // The buffer must hold count * item_size bytes and outlive the queue; its length cannot be
    // checked here.
    queue->buffer = buffer;
    queue->capacity = count;
    queue->item_size = item_size;
    return reinterpret_cast<KernelQueue*>(queue);
}

void kernel_queue_delete(KernelQueue* handle) {
    Queue* queue = queue_from(handle);
    object_destroy(queue, [queue] { return queue->senders.empty() && queue->receivers.empty(); });
}

bool kernel_queue_send(KernelQueue* queue, const void* item, uint32_t timeout) {
    return send(queue, item, timeout, false);
}

bool kernel_queue_send_front(KernelQueue* queue, const void* item, uint32_t timeout) {
    return send(queue, item, timeout, true);
}

bool kernel_queue_receive(KernelQueue* queue, void* item, uint32_t timeout) {
    return receive(queue, item, timeout, true);
}

bool kernel_queue_peek(KernelQueue* queue, void* item, uint32_t timeout) {
    return receive(queue, item, timeout, false);
}

size_t kernel_queue_count(const KernelQueue* handle) {
    return queue_from(handle)->count.load(std::memory_order_relaxed);
}

size_t kernel_queue_spaces(const KernelQueue* handle) {
    Queue* queue = queue_from(handle);
    // A snapshot taken without the lock, so it may be out of date by the time the caller acts on
    // it.
    return queue->capacity - queue->count.load(std::memory_order_relaxed);
}

void kernel_queue_reset(KernelQueue* handle) {
    Queue* queue = queue_from(handle);
    LockGuard guard(queue->lock);
    queue->head = 0;
    queue->count.store(0, std::memory_order_relaxed);
    // Dropping the items makes room for blocked senders, which are served in order until the ring
    // is full. With capacity 2 and three blocked senders, two are stored and woken and the third
    // keeps waiting.
    while (Waiter* sender = queue->senders.front()) {
        if (queue->count == queue->capacity) break;
        queue->store(sender->source, sender->front);
        queue->senders.wake(sender);
    }
}

} // extern "C"
