#pragma once

// The heap's lock, standing for the device's suspended scheduler: one atomic word, taken inline
// with a single compare-and-swap when it is free, which is nearly always. A thread that finds it
// taken spins briefly (the heap holds it for a short while only), then sleeps on the word with
// futex(2) and is woken by the unlock. Not recursive. Not a public header.
//
// The word is 0 when free, 1 when taken, 2 when taken and someone may be sleeping on it.

#include <atomic>
#include <cstdint>

namespace vexo::heap {

class HeapLock {
public:
    constexpr HeapLock() = default;
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

    void lock() {
        uint32_t expected = 0;
        if(!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) [[unlikely]] {
            lock_contended(expected);
        }
    }

    void unlock() {
        if(state_.exchange(0, std::memory_order_release) == 2) [[unlikely]] {
            wake_one();
        }
    }

private:
    void lock_contended(uint32_t seen);
    void wake_one();

    std::atomic<uint32_t> state_{0};
};

} // namespace vexo::heap
