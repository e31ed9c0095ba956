#pragma once

/*
 * Hardware layer: bring-up of the board around the kernel's start.
 *
 * This is the host implementation. It speaks the board wire (board/wire) to korvane-board for
 * everything that leaves the microcontroller (pins, buses, serial lines) and keeps the
 * microcontroller's own state (clock gates, interrupt table, DMA channels, backup RAM) as
 * bookkeeping with the device's rules, so misuse stops the system here as it would there.
 * Services include the module headers (vexo_hal_gpio.h, vexo_hal_nvm.h, ...) and never learn
 * which implementation they run on.
 *
 * The bring-up functions run once, from `main` (early) and from the thread "Init" (late).
 */

#ifdef __cplusplus
extern "C" {
#endif

/** Before the kernel, from `main`: cortex, MPU, clock, bus, DMA, resources, OS, SPI
 * configuration, I2C, RTC, NVM, version (modules that do not exist yet are skipped). */
void vexo_hal_init_early(void);
/** In "Init" after the kernel started: clock, serial control, NVM, SD/eMMC host, random, RTC,
 * interrupts, flash, SPI configuration, I2C, USB, SAI (modules that do not exist yet are
 * skipped). */
void vexo_hal_init(void);
/** Undoes the early stage before control passes to another image: RTC, I2C, resources, DMA,
 * bus, clock. */
void vexo_hal_deinit_early(void);

/** The update-stage loader (targets/q47/src/boot_update): starts the staged update, or returns
 * when it cannot; `main` then resets. Before the kernel, from `main` only. */
void platform_boot_to_update(void);

#ifdef __cplusplus
}
#endif
