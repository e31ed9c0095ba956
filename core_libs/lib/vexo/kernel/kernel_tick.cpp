// Tick and time: computed from the monotonic clock on demand, so no thread ticks while the
// system is idle. Tests may drive the clock forward (kernel_advance_ticks): every reading and
// every deadline then lies that far ahead of the real clock.

#include "kernel_private.h"

#include <cstdlib>
#include <mutex>

namespace kernel {
namespace {

struct Clock {
    int64_t origin_ns = 0;
    int64_t runtime_origin_ns = 0;
    std::atomic<uint32_t> tick_start{0};
    std::atomic<bool> tick_read{false};
    std::atomic<int64_t> driven_ns{0};
};

Clock g_clock;
std::once_flag g_clock_once;

void init_clock() {
    g_clock.origin_ns = monotonic_ns();
    g_clock.runtime_origin_ns = g_clock.origin_ns;
    if (const char* text = std::getenv("KORVANE_TICK_START")) {
        g_clock.tick_start.store(static_cast<uint32_t>(std::strtoul(text, nullptr, 0)));
    }
}

} // namespace

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec +
           g_clock.driven_ns.load(std::memory_order_relaxed);
}

int64_t real_deadline(int64_t deadline) {
    if (deadline < 0) return deadline;
    return deadline - g_clock.driven_ns.load(std::memory_order_relaxed);
}

void clock_init() {
    std::call_once(g_clock_once, init_clock);
}

void clock_mark_runtime_origin() {
    g_clock.runtime_origin_ns = monotonic_ns();
}

uint64_t elapsed_ticks() {
    ensure_init();
    return static_cast<uint64_t>((monotonic_ns() - g_clock.origin_ns) / kNanosPerTick);
}

uint32_t tick_of(uint64_t elapsed) {
    if (!g_clock.tick_read.load(std::memory_order_relaxed)) g_clock.tick_read.store(true);
    return g_clock.tick_start.load(std::memory_order_relaxed) + static_cast<uint32_t>(elapsed);
}

int64_t deadline_at_elapsed_tick(uint64_t tick) {
    return g_clock.origin_ns + static_cast<int64_t>(tick) * kNanosPerTick;
}

int64_t deadline_after(uint32_t timeout) {
    if (timeout == KERNEL_WAIT_FOREVER) return kNoDeadline;
    return deadline_at_elapsed_tick(elapsed_ticks() + timeout);
}

} // namespace kernel

using namespace kernel;

extern "C" {

void kernel_set_tick_start(uint32_t start) {
    ensure_init();
    KERNEL_ASSERT(!g_clock.tick_read.load() && !scheduler_started());
    g_clock.tick_start.store(start);
}

void kernel_advance_ticks(uint32_t ticks) {
    ensure_init();
    g_clock.driven_ns.fetch_add(static_cast<int64_t>(ticks) * kNanosPerTick);
    // Every waiter sleeps until its deadline on the real clock; woken, it measures again.
    wake_all_tasks();
}

uint32_t kernel_get_tick(void) {
    return tick_of(elapsed_ticks());
}

uint64_t kernel_get_time_us(void) {
    ensure_init();
    return static_cast<uint64_t>((monotonic_ns() - g_clock.origin_ns) / 1000);
}

uint32_t kernel_get_total_runtime(void) {
    ensure_init();
    return static_cast<uint32_t>((monotonic_ns() - g_clock.runtime_origin_ns) / 1000);
}

} // extern "C"
