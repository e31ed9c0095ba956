// The network libraries' millisecond clock: the kernel tick, carried into 64 bits.

#include "mongoose_glue.h"
#include "mongoose_glue_private.h"

#include <core/kernel.h>

#include <atomic>

namespace mongoose_glue {

uint64_t extend_tick(std::atomic<uint64_t>& last, uint32_t tick) {
    uint64_t seen = last.load(std::memory_order_relaxed);
    for(;;) {
        // The step from the last value, modulo the 32-bit wrap. A step "back" is a caller that read
        // the tick a moment before another one: it gets the later value, never an earlier one.
        // Before the first value (0) any tick is ahead, however far into its count the clock is.
        const auto step = static_cast<int32_t>(tick - static_cast<uint32_t>(seen));
        if(seen != 0 && step <= 0) return seen;
        const uint64_t next = seen == 0 ? tick : seen + static_cast<uint64_t>(step);
        if(last.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return next;
    }
}

} // namespace mongoose_glue

namespace {

std::atomic<uint64_t> g_last_millis{0};

} // namespace

extern "C" uint64_t mg_millis(void) {
    return mongoose_glue::extend_tick(g_last_millis, vexo_get_tick());
}
