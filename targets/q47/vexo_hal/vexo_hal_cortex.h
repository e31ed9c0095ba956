#pragma once

/*
 * Core services: the cycle counter for short delays and time limits of polled waits, and the
 * system reset. On the host the cycle counter runs at the system clock's rate, derived from the
 * monotonic clock, so time limits in cycles mean what they mean on the device. Any context.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A time limit in cycles of the cycle counter. */
typedef struct {
    uint32_t start;
    uint32_t value;
} VexoHalCortexTimer;

/** Starts the cycle counter from 0. Before the kernel. */
void vexo_hal_cortex_init_early(void);
/** System clock / 1,000,000. */
uint32_t vexo_hal_cortex_instructions_per_microsecond(void);
/** The cycle counter (wraps at 32 bits). */
uint32_t vexo_hal_cortex_get_cycles(void);
/** Spins for `microseconds`; a delay that does not fit the 32-bit counter stops the system. */
void vexo_hal_cortex_delay_us(uint32_t microseconds);
/** A limit of `timeout_us` from now; one that does not fit the 32-bit counter (above 26,843,545
 * µs at 160 MHz) stops the system. */
VexoHalCortexTimer vexo_hal_cortex_timer_get(uint32_t timeout_us);
/** True once `value` cycles have passed since `start` (wrap-safe). */
bool vexo_hal_cortex_timer_is_expired(VexoHalCortexTimer timer);
/** System reset request: as vexo_hal_power_reset. Does not return. */
__attribute__((noreturn)) void vexo_hal_cortex_system_reset(void);

typedef enum {
    VexoHalCortexJumpDFU = 0,   /* the chip's system bootloader (download over USB) */
    VexoHalCortexJumpSRAM = 1,
    VexoHalCortexJumpFlash = 2,
} VexoHalCortexJumpType;

/** Passes control to another image with interrupts off. On the host the system bootloader is
 * the firmware's end: the process exits with BOARD_WIRE_EXIT_SYSTEM_BOOTLOADER, which the board
 * reports; SRAM runs the image vexo_hal_sram_load placed (vexo_hal_sram.h), and without one, or
 * one the host cannot execute, the firmware resets into a normal start. Flash is not reachable on
 * the host and stops the system with "Jump failed". Does not return. */
__attribute__((noreturn)) void vexo_hal_cortex_jump(VexoHalCortexJumpType type);

#ifdef __cplusplus
}
#endif
