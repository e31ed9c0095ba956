#include "heap_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexo::heap {

namespace {

constexpr int kSpins = 100;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void HeapLock::lock_contended(uint32_t seen) {
    for(int spin = 0; spin < kSpins && seen != 0; spin++) {
        cpu_relax();
        seen = state_.load(std::memory_order_relaxed);
        if(seen == 0 && state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
            return;
        }
    }
    // From here on the word says that someone may sleep, so whoever unlocks wakes one sleeper.
    while(state_.exchange(2, std::memory_order_acquire) != 0) {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
}

void HeapLock::wake_one() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace vexo::heap
