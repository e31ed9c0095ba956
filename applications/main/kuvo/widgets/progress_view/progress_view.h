#pragma once

/*
 * ProgressView: the phases of an interval timer as a row of bars (work, rest, work, ...), the
 * finished ones coloured, the current one filling or the next one blinking, scrolled so that the
 * current phase stays in view.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressView ProgressView;

/** Class "widget-progress-view": as wide as its parent, 3 pixels high. */
ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);

/** Rebuilds the row for `cycles_count` cycles (2 x cycles - 1 bars) with phases 0 ..
 * `interval_idx` done. Without `wait_next` the phase `interval_idx` fills up; with it the phase
 * after it blinks. An index at or past the last bar shows every bar done. */
void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next);

#ifdef __cplusplus
}
#endif
