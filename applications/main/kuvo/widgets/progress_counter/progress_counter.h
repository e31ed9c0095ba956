#pragma once

/*
 * ProgressCounter: "done/total" of an interval timer's cycles, the done count rolling up from its
 * previous value.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle stops the system.
 */

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressCounter ProgressCounter;

/** Class "widget-progress-counter", sized to its content. */
ProgressCounter* progress_counter_alloc(Widget* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);

/** Shows done - 1 at once and rolls to `done` after 500 ms; done 0 shows 0 without rolling. */
void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total);

#ifdef __cplusplus
}
#endif
