#pragma once

/*
 * The front display service ("FrontDisplaySrv", record "front_display"): owns the 72 x 16 LED
 * matrix. It keeps a copy of the last frame the GUI drew, sends frames to the LED driver chain
 * one transfer at a time (a newer frame replaces one not yet sent), applies the brightness that
 * brightness control chooses, ramps the brightness down to dark and back when asked to blank,
 * and follows the display's power line: the driver stops when the line drops and restarts when
 * it comes back.
 *
 * All state belongs to the service thread, which never takes the GUI lock: the GUI's flush
 * waits in front_display_draw, holding that lock, until the frame is copied.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_RECORD "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

/** Brightness in percent, 0 to 100. */
typedef struct {
    uint8_t val;
} FrontDisplayBrightness;

/** Hands over a FRONT_DISPLAY_FRAME_SIZE-byte RGB888 frame (front_display_driver.h) and blocks
 * until the service has copied or dropped it (dropped while blanked). Waits for queue space as
 * long as needed. NULL arguments stop the system. Threads only; called by the GUI's flush. */
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);
/** Posts the brightness; waits only for queue space. Threads only. */
void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness);
/** Posts blanking on or off: the display fades to dark (or back) over 13 steps of 16 ms.
 * Threads only. */
void front_display_set_blanked(FrontDisplaySrv* srv, bool is_blanked);

/** The service thread's entry (services table). Never returns. */
int32_t front_display_srv(void* context);

#ifdef __cplusplus
}
#endif
