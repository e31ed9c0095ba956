#include "vexo_hal_debug.h"

#include <atomic>
#include <cstdint>

namespace {

// The debug-in-Stop and debug-in-Standby bits of the debug control register.
constexpr uint32_t kDbgStop = 1u << 1;
constexpr uint32_t kDbgStandby = 1u << 2;
std::atomic<uint32_t> debug_control{0};

} // namespace

extern "C" {

void vexo_hal_debug_enable(void) {
    debug_control.fetch_or(kDbgStop | kDbgStandby);
}

void vexo_hal_debug_disable(void) {
    debug_control.fetch_and(~(kDbgStop | kDbgStandby));
}

bool vexo_hal_debug_is_enabled(void) {
    return (debug_control.load() & (kDbgStop | kDbgStandby)) == (kDbgStop | kDbgStandby);
}

} // extern "C"
