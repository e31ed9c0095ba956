#pragma once

// The heap's lock, standing for the device's suspended scheduler: one atomic word, taken inline
// with a single compare-and-swap when it is free, which is nearly always. A thread that finds it
// taken spins briefly (the heap holds it for a short while only), then sleeps on the word with
// futex(2) and is woken by the unlock. Not recursive. Not a public header.
//
// The word is 0 when free, 1 when taken, 2 when taken and someone may be sleeping on it.
//
// With VEXO_HEAP_LOCK_STATS (the KORVANE_HEAP_LOCK_STATS build option, never in a normal build)
// every acquisition is counted and timed: how long a thread waited and how long the lock was held,
// written every second to the file that the environment's KORVANE_HEAP_LOCK_STATS names.

#include <atomic>
#include <cstdint>

namespace vexo::heap {

class HeapLock {
public:
    constexpr HeapLock() = default;
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

    void lock() {
#ifdef VEXO_HEAP_LOCK_STATS
        const uint64_t asked = stats_now();
#endif
        uint32_t expected = 0;
        if(!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) [[unlikely]] {
            lock_contended(expected);
#ifdef VEXO_HEAP_LOCK_STATS
            held_since_ = stats_now();
            waited_ = held_since_ - asked;
            return;
#endif
        }
#ifdef VEXO_HEAP_LOCK_STATS
        held_since_ = asked;
        waited_ = 0;
#endif
    }

    void unlock() {
#ifdef VEXO_HEAP_LOCK_STATS
        const uint64_t held = stats_now() - held_since_;
        const uint64_t waited = waited_;
#endif
        if(state_.exchange(0, std::memory_order_release) == 2) [[unlikely]] {
            wake_one();
        }
#ifdef VEXO_HEAP_LOCK_STATS
        // Booked after the release: the books allocate (the reporter's thread) and must not
        // lengthen the section they measure.
        stats_book(waited, held);
#endif
    }

private:
    void lock_contended(uint32_t seen);
    void wake_one();

#ifdef VEXO_HEAP_LOCK_STATS
    static uint64_t stats_now();
    static void stats_book(uint64_t waited_ns, uint64_t held_ns);
    uint64_t held_since_ = 0;
    uint64_t waited_ = 0;
#endif

    std::atomic<uint32_t> state_{0};
};

} // namespace vexo::heap
