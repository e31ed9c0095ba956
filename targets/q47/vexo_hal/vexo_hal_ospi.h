#pragma once

/*
 * Octal-SPI instance 1, as the front display uses it: indirect writes without instruction,
 * address or dummy phase, data on two lines (IO0 and IO1), the clock at 160 MHz / prescaler, an
 * unlimited data length, and DMA requests towards its data register. In dual-line mode a byte
 * takes four clock cycles: bits 6, 4, 2, 0 leave on IO0 and bits 7, 5, 3, 1 on IO1, the top ones
 * first.
 *
 * On the host the clocked bytes travel to the board as DualSpiData, each burst (a DMA block or a
 * byte written to the data register) flagged as ended when its last byte is out, since the
 * clock stops there. The pins are the caller's to configure.
 *
 * Thread or interrupt context.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t clock_prescaler; /* 1..256 */
    uint8_t data_lines;       /* 2 */
    bool dma_requests;
} VexoHalOspiConfig;

/** Clocks of the peripheral and its I/O manager on, the configuration applied, the peripheral
 * enabled in indirect write mode. A second init without deinit stops the system. */
void vexo_hal_ospi1_init(const VexoHalOspiConfig* config);
/** Peripheral reset and disabled, clocks off. */
void vexo_hal_ospi1_deinit(void);
/** Writes one byte to the data register; it is clocked out at once. Without init the system
 * stops. */
void vexo_hal_ospi1_write_data8(uint8_t byte);

#ifdef __cplusplus
}
#endif
