#pragma once

/*
 * SPI2, the feed of the front display's scan shift registers: a transmit-only master whose
 * transmit DMA is paced by the scan timer, with its kernel clock taken from the system clock.
 * The pins are the caller's to configure.
 *
 * On the host nothing is sent byte by byte: what the DMA feeds it is reported to the board in the
 * scan state (vexo_hal_tim.h, vexo_hal_gpdma.h).
 *
 * Thread context.
 */

#include "vexo_hal_spi.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Kernel clock from the system clock, bus clock on, the settings applied (only a master with
 * software slave select, transmit only, is modelled), transmit DMA requests on. A second init
 * without deinit stops the system. */
void vexo_hal_spi2_init(const VexoHalSpiBusCfg* config);
/** Enables the peripheral and starts the master transfer. */
void vexo_hal_spi2_enable(void);
/** One byte into the transmit FIFO. */
void vexo_hal_spi2_write_data8(uint8_t byte);
/** Disabled, reset, clock off. */
void vexo_hal_spi2_deinit(void);

#ifdef __cplusplus
}
#endif
