#pragma once

/*
 * ClockView: the clock's face. A calendar sheet carrying the day of the month, then the time
 * (hours, minutes and optionally seconds, with an "AM"/"PM" mark in 12-hour format) over the
 * month and weekday. It shows what it is given; it does not read the clock itself.
 *
 * Every function runs in the GUI thread or under gui_lock; a NULL handle or argument stops the
 * system.
 */

#include <time_service.h>
#include <widget.h>

#include <datetime.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ClockView ClockView;

/** Class "widget-clock-view", sized to its content. Created in 12-hour format with the date,
 * the seconds and blinking colons on, showing nothing until the first date-time arrives. */
extern const lv_obj_class_t clock_view_class;

ClockView* clock_view_alloc(Widget* parent);
void clock_view_free(ClockView* view);
Widget* clock_view_get_base(ClockView* view);

void clock_view_set_time_format(ClockView* view, TimeSettingTimeFormat format);
/** Off hides the calendar sheet and the date line. */
void clock_view_set_show_date(ClockView* view, bool show);
/** Off leaves the second colon and the seconds empty. */
void clock_view_set_show_seconds(ClockView* view, bool show);
/** On: both colons are dimmed on odd seconds; off: always full. */
void clock_view_set_blink_colons(ClockView* view, bool blink);
void clock_view_set_date_time(ClockView* view, const DateTime* date_time);

#ifdef __cplusplus
}
#endif
