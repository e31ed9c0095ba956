#pragma once

/*
 * The clock tree. It is fixed: 160 MHz from PLL1 fed by the 16 MHz crystal after
 * vexo_hal_clock_init, 4 MHz before. The host has no oscillators to start; it keeps the state
 * the device would be in, so the figures the drivers compute from it are the device's.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_CLOCK_SYSTEM_HZ 160000000u
#define VEXO_HAL_CLOCK_RESET_HZ 4000000u

typedef enum {
    VexoHalClockHwSdMmc12 = 0,
    VexoHalClockHwSAI1 = 1,
} VexoHalClockHw;

/** Before the kernel, once: the reset clock (4 MHz), tick without interrupt. */
void vexo_hal_clock_init_early(void);
/** Switches to the fixed tree (160 MHz) and logs "Init OK" (tag "VexoHalClock"). */
void vexo_hal_clock_init(void);
/** Back to the reset clock before another image runs. */
void vexo_hal_clock_deinit_early(void);
/** The system clock in Hz: 4,000,000 before vexo_hal_clock_init, 160,000,000 after. Any context. */
uint32_t vexo_hal_clock_get_system_hz(void);
/** 160,000,000 for both peripherals once the tree is set up; asking before that, or for another
 * value, stops the system. Any context. */
uint32_t vexo_hal_clock_get_freq(VexoHalClockHw hw);

#ifdef __cplusplus
}
#endif
