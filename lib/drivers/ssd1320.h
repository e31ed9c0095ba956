#pragma once

/*
 * Driver of the OLED back display's controller (160x80 pixels, 4-bit grey, two pixels per byte)
 * on the transmit-only SPI handle: start-up from its command table, full frames, clearing, sleep
 * and contrast.
 *
 * Commands and data share the bus; the data/command pin (PC4) tells them apart and the driver
 * sets it before each part. Every call takes and gives back the bus itself. Nothing is read
 * back, so nothing fails. No state; the back display service calls it from its own thread.
 * Threads only (the bus and the start-up waits block).
 */

#include "vexo_hal_spi.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160u
#define SSD1320_HEIGHT 80u
/** One frame: two 4-bit pixels per byte, the left one in the low nibble, rows from the top. */
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2u)
#define SSD1320_INIT_TABLE_SIZE 66u

/** Start-up commands: entries [n][command][n parameter bytes] (n at most 15); an entry byte 0xFE
 * waits the next byte's number of milliseconds; 0xFF ends the table. */
extern const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE];

/** Pins, the start-up table, display RAM cleared, panel supply on, display on. Blocks about
 * 20 ms. */
void ssd1320_init(void);
/** Sends `len` bytes as commands (data/command low) in one hold of the bus. */
void ssd1320_send_command(VexoHalSpiBusHandle* handle, const uint8_t* command, size_t len);
/** Walks a start-up table of `length` bytes up to its 0xFF. An entry with more than 15
 * parameters, or a table that runs past `length`, stops the system. */
void ssd1320_send_init_sequence(const uint8_t* table, size_t length);
/** Zeros the whole frame. */
void ssd1320_clear(void);
/** Sends one SSD1320_FRAME_SIZE-byte frame. */
void ssd1320_draw(const uint8_t* buf);
/** Display off (sleep) or on. */
void ssd1320_sleep_mode(bool sleep);
void ssd1320_set_contrast(uint8_t contrast);

#ifdef __cplusplus
}
#endif
