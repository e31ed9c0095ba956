#include "vexo_hal_clock.h"

#include <core/check.h>
#include <core/log.h>

#include <atomic>

namespace {

std::atomic<uint32_t> system_hz{VEXO_HAL_CLOCK_RESET_HZ};

} // namespace

extern "C" {

void vexo_hal_clock_init_early(void) {
    system_hz.store(VEXO_HAL_CLOCK_RESET_HZ);
}

void vexo_hal_clock_init(void) {
    system_hz.store(VEXO_HAL_CLOCK_SYSTEM_HZ);
    VEXO_LOG_I("VexoHalClock", "Init OK");
}

void vexo_hal_clock_deinit_early(void) {
    system_hz.store(VEXO_HAL_CLOCK_RESET_HZ);
}

uint32_t vexo_hal_clock_get_system_hz(void) {
    return system_hz.load();
}

uint32_t vexo_hal_clock_get_freq(VexoHalClockHw hw) {
    // Both kernel clocks are PLL1 P from the crystal; anything else means the tree was not set up.
    vexo_check(hw == VexoHalClockHwSdMmc12 || hw == VexoHalClockHwSAI1);
    vexo_check(system_hz.load() == VEXO_HAL_CLOCK_SYSTEM_HZ);
    return VEXO_HAL_CLOCK_SYSTEM_HZ;
}

} // extern "C"
