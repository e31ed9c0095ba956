/*
 * Lays out the state behind a ClockView: its LVGL parts, its fonts, the settings and the last
 * date-time, from which the view is redrawn.
 */
#pragma once

// The view's record, shared with its tests.

#include "clock_view.h"

#include <font_registry.h>

// Listed in display order; SpanCount gives the array size.
enum ClockViewSpan { SpanHour, SpanColon1, SpanMinute, SpanColon2, SpanSecond, SpanCount };

struct ClockView {
    // Must stay first, since the view and its LVGL object are cast to each other.
    Widget base;
    FontRegistry* fonts;
    const lv_font_t* time_font;
    const lv_font_t* small_font;
    const lv_font_t* day_font;
    lv_obj_t* calendar;
    lv_obj_t* day;
    lv_obj_t* spans;
    lv_span_t* span[SpanCount];
    lv_obj_t* meridian;
    lv_obj_t* date;
    TimeSettingTimeFormat time_format;
    bool show_date;
    bool show_seconds;
    bool blink_colons;
    bool has_date_time;
    DateTime date_time;
};
