#pragma once

// Inside the runtime only: every runtime object is one zero-filled block from the C allocator
// (which the heap takes over for our code), constructed in place so that members such as
// atomics and the kernel's static storage start in a defined state.
//
// The heap aligns blocks to 8 bytes while the kernel's storage wants 16, so each object sits at
// the first 16-byte boundary inside its block, with the block's address just in front of it.

#include <core/check.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

namespace vexo {

constexpr size_t kObjectAlignment = 16;

// A `T` followed by `extra` zeroed bytes (a queue's messages, a stream buffer's storage).
template <class T>
T* object_alloc(size_t extra = 0) {
    static_assert(alignof(T) <= kObjectAlignment);
    void* block = std::calloc(1, sizeof(T) + extra + kObjectAlignment + sizeof(void*));
    vexo_check(block != nullptr);
    uintptr_t place = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    place = (place + kObjectAlignment - 1) & ~(uintptr_t{kObjectAlignment} - 1);
    reinterpret_cast<void**>(place)[-1] = block;
    return new (reinterpret_cast<void*>(place)) T{};
}

template <class T>
void object_free(T* object) {
    void* block = reinterpret_cast<void**>(object)[-1];
    object->~T();
    std::free(block);
}

// The calls still inside an object. A call that wakes another task keeps touching its object
// afterwards (the event-loop notification, the rest of the kernel call), and the woken task may
// free the object at once: a reply queue, an API lock. Freeing waits until every call has left.
class ObjectCalls {
public:
    void enter() { count_.fetch_add(1, std::memory_order_relaxed); }
    void leave() { count_.fetch_sub(1, std::memory_order_release); }
    void wait_until_idle() const {
        while (count_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }

private:
    std::atomic<uint32_t> count_{0};
};

// One call, from its first to its last touch of the object.
class ObjectCall {
public:
    explicit ObjectCall(ObjectCalls& calls) : calls_(calls) { calls_.enter(); }
    ~ObjectCall() { calls_.leave(); }
    ObjectCall(const ObjectCall&) = delete;
    ObjectCall& operator=(const ObjectCall&) = delete;

private:
    ObjectCalls& calls_;
};

} // namespace vexo
