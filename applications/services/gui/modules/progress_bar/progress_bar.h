#pragma once

/*
 * ProgressBar: a full-size track with a fill from the left as wide as the value's share of it;
 * the display's theme draws both.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;

/** Starts empty (0 %). */
ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* progress_bar);
Widget* progress_bar_get_base(ProgressBar* progress_bar);

/** The fill's width in percent of the bar. */
void progress_bar_set_value(ProgressBar* progress_bar, int32_t percent);

#ifdef __cplusplus
}
#endif
