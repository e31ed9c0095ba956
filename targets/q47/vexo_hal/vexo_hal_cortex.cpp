/*
 * Emulates a cycle counter by scaling monotonic time with the current system clock, and builds
 * time limits and busy waits on top of it. Readings count from the origin stored by the early
 * init, so that call comes first. Resets and jumps are handed to the power, wire and SRAM code.
 */
#include "vexo_hal_cortex.h"

#include "vexo_hal_clock.h"
#include "vexo_hal_power.h"
#include "internal/sram.h"
#include "internal/wire.h"

#include <core/check.h>

#include <atomic>
#include <ctime>
#include <unistd.h>

namespace {

std::atomic<uint64_t> counter_origin_ns{0};

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Cycles the limit may span: the counter is 32 bits wide.
void check_fits(uint32_t microseconds) {
    // Widened to 64 bits before multiplying, since a 32-bit product could wrap and pass the check.
    // At 4 MHz the longest limit is 1,073,741,823 µs.
    vexo_check(static_cast<uint64_t>(microseconds) * vexo_hal_cortex_instructions_per_microsecond() <= UINT32_MAX);
}

} // namespace

extern "C" {

void vexo_hal_cortex_init_early(void) {
    counter_origin_ns.store(now_ns());
}

uint32_t vexo_hal_cortex_instructions_per_microsecond(void) {
    return vexo_hal_clock_get_system_hz() / 1000000u;
}

uint32_t vexo_hal_cortex_get_cycles(void) {
    const uint64_t elapsed_ns = now_ns() - counter_origin_ns.load();
    // The cut to 32 bits produces the counter's wrap. At 160 MHz, 1,000 ns make 160 cycles.
    return static_cast<uint32_t>(elapsed_ns * vexo_hal_cortex_instructions_per_microsecond() / 1000u);
}

void vexo_hal_cortex_delay_us(uint32_t microseconds) {
    const VexoHalCortexTimer timer = vexo_hal_cortex_timer_get(microseconds);
    while (!vexo_hal_cortex_timer_is_expired(timer)) {
    }
}

VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us) {
    check_fits(timeout_us);
    return {vexo_hal_cortex_get_cycles(), timeout_us * vexo_hal_cortex_instructions_per_microsecond()};
}

bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer timer) {
    // Unsigned subtraction survives a wrap: from start 0xFFFFFFF0 to a reading of 0x10 it gives 32
    // cycles.
    return vexo_hal_cortex_get_cycles() - timer.start >= timer.value;
}

void vexo_hal_cortex_system_reset(void) {
    vexo_hal_power_reset();
}

void vexo_hal_cortex_jump(VexoHalCortexJumpType type) {
    vexo_check(type <= VexoHalCortexJumpFlash);
    if (type == VexoHalCortexJumpDFU) {
        // The bootloader would wait for a download over USB; here the firmware is simply gone,
        // with nothing half-sent on the wire.
        vexo_hal::wire::prepare_reset();
        // Ends the process without running exit handlers or static destructors.
        _exit(BOARD_WIRE_EXIT_SYSTEM_BOOTLOADER);
    }
    if (type == VexoHalCortexJumpSRAM) {
        vexo_hal::sram::run();
    }
    vexo_crash("Jump failed");
}

} // extern "C"
