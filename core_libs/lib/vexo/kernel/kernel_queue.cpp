// Queues: a ring of fixed-size items in caller storage, one lock, FIFO lists of blocked senders
// and receivers.

#include "kernel_wait.h"

#include <cstring>
#include <new>

namespace kernel {
namespace {

constexpr uint32_t kQueueMagic = 0x51554555u;

struct Queue {
    uint32_t magic = kQueueMagic;
    Mutex lock;
    WaitList senders;
    WaitList receivers;
    uint8_t* buffer;
    size_t capacity;
    size_t item_size;
    size_t head = 0;
    size_t count = 0;

    uint8_t* slot(size_t index) { return buffer + (index % capacity) * item_size; }

    bool push(const void* item, bool front) {
        if (count == capacity) return false;
        if (front) {
            head = (head + capacity - 1) % capacity;
            std::memcpy(slot(head), item, item_size);
        } else {
            std::memcpy(slot(head + count), item, item_size);
        }
        ++count;
        receivers.wake_one();
        return true;
    }

    bool pop(void* item, bool remove) {
        if (count == 0) return false;
        std::memcpy(item, slot(head), item_size);
        if (remove) {
            head = (head + 1) % capacity;
            --count;
            senders.wake_one();
        }
        // A woken peeker leaves the item for the next receiver.
        if (count > 0) receivers.wake_one();
        return true;
    }
};

static_assert(sizeof(Queue) <= sizeof(KernelQueueStatic), "KernelQueueStatic too small");

Queue* queue_from(const KernelQueue* handle) {
    auto* queue = reinterpret_cast<Queue*>(const_cast<KernelQueue*>(handle));
    KERNEL_ASSERT(queue != nullptr && queue->magic == kQueueMagic);
    return queue;
}

bool send(KernelQueue* handle, const void* item, uint32_t timeout, bool front) {
    Queue* queue = queue_from(handle);
    KERNEL_ASSERT(item != nullptr);
    LockGuard guard(queue->lock);
    return attempt_or_block(queue->lock, queue->senders, timeout,
                            [&] { return queue->push(item, front); });
}

bool receive(KernelQueue* handle, void* item, uint32_t timeout, bool remove) {
    Queue* queue = queue_from(handle);
    KERNEL_ASSERT(item != nullptr);
    LockGuard guard(queue->lock);
    return attempt_or_block(queue->lock, queue->receivers, timeout,
                            [&] { return queue->pop(item, remove); });
}

} // namespace

bool queue_receive_until(KernelQueue* handle, void* item, int64_t deadline) {
    Queue* queue = queue_from(handle);
    LockGuard guard(queue->lock);
    auto attempt = [&] { return queue->pop(item, true); };
    if (attempt()) return true;
    if (deadline_passed(deadline)) return false;
    return block_until(queue->lock, queue->receivers, deadline, attempt);
}

} // namespace kernel

using namespace kernel;

extern "C" {

KernelQueue* kernel_queue_create_static(KernelQueueStatic* storage, size_t count, size_t item_size,
                                        uint8_t* buffer) {
    ensure_init();
    KERNEL_ASSERT(storage != nullptr && buffer != nullptr && count > 0 && item_size > 0);
    auto* queue = new (storage) Queue();
    queue->buffer = buffer;
    queue->capacity = count;
    queue->item_size = item_size;
    return reinterpret_cast<KernelQueue*>(queue);
}

void kernel_queue_delete(KernelQueue* handle) {
    Queue* queue = queue_from(handle);
    {
        LockGuard guard(queue->lock);
        KERNEL_ASSERT(queue->senders.empty() && queue->receivers.empty());
        queue->magic = 0;
    }
    queue->~Queue();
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
    Queue* queue = queue_from(handle);
    LockGuard guard(queue->lock);
    return queue->count;
}

size_t kernel_queue_spaces(const KernelQueue* handle) {
    Queue* queue = queue_from(handle);
    LockGuard guard(queue->lock);
    return queue->capacity - queue->count;
}

void kernel_queue_reset(KernelQueue* handle) {
    Queue* queue = queue_from(handle);
    LockGuard guard(queue->lock);
    queue->head = 0;
    queue->count = 0;
    queue->senders.wake_all();
}

} // extern "C"
