#pragma once

/*
 * The LED driver chain of the front display (72 x 16 RGB pixels): gamma and position tables,
 * frame encoding into the chain's serial format, the chips' configuration at start, and frame
 * transfers over the octal-SPI in dual-line mode by DMA, started at a scan-table wrap of the row
 * scan (front_display_scan.h) so new data never arrives in the middle of a scan.
 *
 * One static instance. Every function runs in the front display service's thread; the transfer
 * completion runs in interrupt context and ends, once the rows are lit, in the load-done
 * callback. A frame is encoded only while no transfer runs: the service arms the next one only
 * after the callback.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
/** One frame: 72 x 16 pixels of three bytes in the GUI's RGB888 layout (blue, green, red). */
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3u)
/** One encoded frame: 384 groups of three pixels, 36 bytes each. */
#define FRONT_DISPLAY_SPI_BUF_SIZE 13824u

/** The number of clock cycles during which LE is held high at the end of a word. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/** Interrupt context, once per completed frame transfer after the rows were lit. */
typedef void (*FrontDisplayDriverCallback)(void* context);

/** Zeroes the driver, builds its tables for `initial_brightness` (percent), sets up the
 * octal-SPI, its pins and a DMA channel, and writes the chips' configuration (each write waited
 * for). Stops the system when no DMA channel is free. */
void front_display_driver_init(uint8_t initial_brightness);
/** Stops and releases the DMA channel, resets the peripheral and returns its pins to inputs. */
void front_display_driver_deinit(void);
/** The load-done callback; set after init, which clears it. */
void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context);
/** Sends dark frames, one each 5 ms, until ten transfers have completed: the chips get their ten
 * Vsyncs and the eleventh transfer lights the rows. Needs the scan started. */
void front_display_driver_start(void);
/** Encodes a FRONT_DISPLAY_FRAME_SIZE-byte frame and arms its transfer for the next scan wrap. */
void front_display_driver_send_frame(const uint8_t* frame);
/** Rebuilds the gamma table (percent; above 100 counts as 100); the next encoded frame shows it. */
void front_display_driver_set_brightness(uint8_t brightness);

#ifdef __cplusplus
}
#endif
