#pragma once

/*
 * SummaryLabel: the end of a timer session, "Well done!" or a check mark with "n/n" cycles,
 * cross-fading from one to the other on request.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryLabel SummaryLabel;

/** Class "widget-summary-label": as wide as its parent, showing "Well done!". */
SummaryLabel* summary_label_alloc(Widget* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);

/** Shows the check mark with "n/n" instead of the message. */
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles_count);
/** Cross-fades to the display not shown (250 ms). */
void summary_label_switch_display(SummaryLabel* label);

#ifdef __cplusplus
}
#endif
