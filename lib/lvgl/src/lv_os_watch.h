#pragma once

/*
 * How a thread waiting on a synchronisation object watches for the signal before it gives its
 * processor away, shared by the OS layers (C++ only, not part of the API).
 *
 * The renderer's hand-overs come microseconds apart. With the other thread running on another
 * processor, a signal watched for in a tight loop is seen within a fraction of a microsecond,
 * while a yield costs a system call each time the flag is looked at and a sleep costs a wake-up
 * several times the drawing of a small frame. With both threads on one processor, though,
 * watching only keeps the signaller from running. So each waiter keeps a budget: it starts at
 * the longest watch worth making, halves after every watch that ended empty (down to none at
 * all), drops to none once a signal came from the waiter's own processor (which no watch can
 * ever meet) and grows to twice any wait met by a signal from another processor.
 */

#include "lv_os.h"

#include <chrono>
#include <cstdint>

namespace lv_os {

/* Below this a watch is not worth the loop: none is made. */
constexpr uint32_t kWatchMinNs = 250;
constexpr uint32_t kWatchMaxNs = 50000;

/* One waiter's budget: touched only by the thread that waits on the object. */
struct WatchBudget {
    uint32_t ns = kWatchMaxNs;
};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

inline uint64_t watch_now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

/* A signal met `waited_ns` after the wait began. From another processor, a watch that long
 * would have met it; waits longer than any watch tell nothing. */
inline void learn(WatchBudget& budget, uint64_t waited_ns, bool same_processor) {
    if(same_processor) {
        budget.ns = 0;
        return;
    }
    if(waited_ns > kWatchMaxNs) return;
    const uint64_t enough = 2 * waited_ns;
    if(enough > budget.ns) budget.ns = enough < kWatchMaxNs ? static_cast<uint32_t>(enough) : kWatchMaxNs;
}

/* Looks at `ready` without yielding until the budget has passed since `start`; true as soon as
 * it holds. */
template <typename Ready>
bool watch(WatchBudget& budget, uint64_t start, Ready ready) {
    if(budget.ns == 0) return ready();
    uint64_t elapsed = 0;
    do {
        /* The clock is read only now and then: it costs more than a look at the flag. */
        for(int i = 0; i < 16; i++) {
            if(ready()) {
                learn(budget, watch_now_ns() - start, false);
                return true;
            }
            cpu_relax();
        }
        elapsed = watch_now_ns() - start;
    } while(elapsed < budget.ns);
    budget.ns = budget.ns / 2 >= kWatchMinNs ? budget.ns / 2 : 0;
    return false;
}

/* The budget of a waiter that mostly waits long: the renderer between two refreshes, which come
 * milliseconds apart on a device and back to back only when something draws in a loop. Both its
 * watch and its yields shrink while they end empty, so that a device at rest soon sleeps at once,
 * and come back when they meet the signal. */
constexpr uint32_t kRestYieldsMax = 256;

struct RestBudget {
    WatchBudget watch;
    uint32_t yields = kRestYieldsMax;
};

/* Watches for `ready` on `budget`, then yields (which lets a signaller on this processor run) as
 * many times as the budget allows; false when the waiter should sleep. */
template <typename Ready, typename Yield>
bool rest_watch(RestBudget& budget, Ready ready, Yield yield_once) {
    if(watch(budget.watch, watch_now_ns(), ready)) return true;
    for(uint32_t i = 0; i < budget.yields; i++) {
        if(ready()) {
            budget.yields = kRestYieldsMax;
            return true;
        }
        yield_once();
    }
    budget.yields /= 2;
    return false;
}

/* Waits for `sync` on a resting waiter's budget: lv_thread_sync_wait's watch and yields, each
 * bounded by what such waits have shown. Each OS layer gives its own. */
lv_result_t sync_wait_resting(lv_thread_sync_t* sync, RestBudget& budget);

}  // namespace lv_os
