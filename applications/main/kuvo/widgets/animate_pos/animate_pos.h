#pragma once

/*
 * Slides a widget vertically with a small overshoot, as the timer's scenes bring rows into place.
 *
 * Runs in the GUI thread or under gui_lock; a NULL widget stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Moves the widget's y from `from` to `to` over `time_ms`, starting 10 ms from now. */
void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t time_ms);

#ifdef __cplusplus
}
#endif
