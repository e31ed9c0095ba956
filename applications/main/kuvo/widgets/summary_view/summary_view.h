#pragma once

/*
 * SummaryView: the finished cycles of an interval timer as bars that light up one after another
 * in a grey frame; a callback says when the last one is in.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryView SummaryView;

typedef void (*SummaryViewCompletedCallback)(void* context);

/** Class "widget-summary-view": 72 x 9. */
SummaryView* summary_view_alloc(Widget* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);

/** Shows min(n, 10) bars and lights them in turn; with n = 0 the callback runs at once. */
void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles_count);
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context);

#ifdef __cplusplus
}
#endif
