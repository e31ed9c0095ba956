#pragma once

/*
 * OverviewLabel: the work and rest minutes of an interval timer side by side under "WORK" and
 * "REST", each column lit up in turn once the minutes are set.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverviewLabel OverviewLabel;

/** Class "widget-overview-label", filling its parent. */
OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);

/** Shows the minutes ("20m", "1h", "1:30") and starts the highlight of both columns. */
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_min, uint32_t rest_min);

#ifdef __cplusplus
}
#endif
