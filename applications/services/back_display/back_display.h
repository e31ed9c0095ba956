#pragma once

/*
 * The back display service ("BackDisplaySrv", record "back_display"): owns the 160 x 80 grey OLED
 * panel. It packs the GUI's 8-bit grey frames to 4 bits per pixel into a double buffer and writes
 * the newest one to the panel only on the panel's tearing edge, so the panel never shows half a
 * frame; it applies the contrast brightness control chooses and keeps the panel asleep while any
 * component asks for it.
 *
 * The service thread runs at High priority so the write follows the tearing edge closely. The
 * GUI's flush never waits for the panel: it only packs under a mutex the service holds for a
 * pointer swap.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BACK_DISPLAY_RECORD "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

/** The controller's contrast value; 25 at start. */
typedef struct {
    uint8_t val;
} BackDisplayContrast;

/** 160 and 80 pixels. Any context. */
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

/** Packs a width x height 8-bit grey frame (rows from the top) for the next tearing edge and
 * returns without waiting for the panel; a newer frame drawn before that edge replaces it. NULL
 * arguments stop the system. Threads only; called by the GUI's flush. */
void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame);
/** Stores the contrast and has the service apply it. Threads only. */
void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast);
/** One more component that wants the panel asleep (true) or one less (false); the panel sleeps
 * while any does. Every true must be paired with one false: a false without a holder stops the
 * system. Threads only. */
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);

/** The service thread's entry (services table). Never returns. */
int32_t back_display_srv(void* context);

#ifdef __cplusplus
}
#endif
