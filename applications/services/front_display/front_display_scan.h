#pragma once

/*
 * The row scan of the front display: the scan timer steps through 24 scan lines (18 us each), its
 * update starts a grey-clock burst and feeds the next byte of the scan table to the lines' shift
 * registers by a circular DMA, whose completion after each pass of the table starts an armed
 * frame transfer at the scan timer's next compare (front_display_driver.h).
 *
 * One static instance, used by the front display service's thread and the scan's interrupt
 * handlers.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SCAN_LINES 24u

/** Zeroes the scan, fills the table with the all-off byte and sets up the scan timer, the grey
 * clock, the shift-register SPI and its DMA, in that order. All rows stay off. */
void front_display_scan_init(void);
/** The reverse of init: DMA, SPI, grey clock, scan timer. */
void front_display_scan_deinit(void);
/** Starts the scan timer's counter. */
void front_display_scan_start(void);
/** Loads the lit scan table (true) or the all-off one. Any context. */
void front_display_scan_output_enable(bool enable);
/** Asks the scan to start the armed frame transfer after the next table wrap (once). */
void front_display_scan_data_sync_enable(void);

#ifdef __cplusplus
}
#endif
