/*
 * Draws the clock's face as an LVGL widget class. The constructor loads the fonts and builds the
 * tree: a calendar sheet with the day on it, and beside it the time row above the date line. Each
 * setter stores its value in the ClockView and calls update, which rewrites the parts from the
 * stored state, so the setters may come in any order. The destructor returns the fonts and closes
 * the font registry's record.
 */
#include "clock_view_private.h"

#include <font_registry.h>
#include <image_private.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdio>
#include <initializer_list>

namespace {

constexpr const char* kCalendar = "/ext/apps_assets/clock/images/calendar_13x14.image";
constexpr const char* kTimeFont = "/ext/apps_assets/shared/fonts/kuvo_bold_7.font";
constexpr const char* kSmallFont = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kDayFont = "/ext/apps_assets/shared/fonts/kuvo_superscript_7.font";
// Opacity runs from 0 to 255, so 102 is 40 percent, and the date's 127 is about half.
constexpr lv_opa_t kColonDimmed = 102;
constexpr lv_opa_t kDateOpacity = 127;
constexpr uint32_t kDayColour = 0x323232;
// The calendar image's grey bottom edge, below its white page.
constexpr int32_t kCalendarEdgeRows = 1;

// Months and weekdays count from 1 in a DateTime, while these arrays start at 0; update subtracts
// 1 after checking the range. Weekday 1 is Monday and 7 is Sunday.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

} // namespace


namespace {

// Inner objects keep out of the themes: the view colours and sizes its parts itself.
const lv_obj_class_t container_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = nullptr,
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A label outside the themes. A default width and height of 0, like an instance size of 0, leaves
// the value to the base class.
const lv_obj_class_t text_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = nullptr,
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The same arrangement for a span group, which can give parts of one text their own style; the
// colons need this to be dimmed separately from the digits.
const lv_obj_class_t spans_class = {
    .base_class = &lv_spangroup_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = nullptr,
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Makes a bare layout box: transparent, without border, padding or scrolling, so that it adds
// nothing to the face but the gap between its children. Cross alignment starts out centred; a
// caller that needs something else sets the flex alignment again afterwards.
lv_obj_t* flex_container(lv_obj_t* parent, lv_flex_flow_t flow, lv_flex_align_t main, int32_t gap) {
    lv_obj_t* obj = widget_create_object(&container_class, parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(obj, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_all(obj, 0, LV_PART_MAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, flow);
    lv_obj_set_flex_align(obj, main, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, gap, LV_PART_MAIN);
    lv_obj_set_style_pad_row(obj, gap, LV_PART_MAIN);
    return obj;
}

lv_obj_t* text(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* obj = widget_create_object(&text_class, parent);
    lv_obj_set_style_text_font(obj, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(obj, lv_color_white(), LV_PART_MAIN);
    // Replaces LVGL's default label text, which would otherwise show until the first date-time.
    lv_label_set_text(obj, "");
    return obj;
}

// Stops on a null view and otherwise passes it through, so a function can check and use the handle
// in one expression.
ClockView* checked(ClockView* view) {
    vexo_check(view != nullptr);
    return view;
}

// Changes the styles of both colon spans directly. The span group does not notice this by itself,
// so a call to lv_spangroup_refresh has to follow, as at the end of update.
void set_colon_opacity(ClockView* view, lv_opa_t opa) {
    for (ClockViewSpan colon : {SpanColon1, SpanColon2}) {
        lv_style_set_text_opa(lv_span_get_style(view->span[colon]), opa);
    }
}

// Writes every part from the settings and the last date-time.
void update(ClockView* view) {
    const bool date_shown = view->show_date;
    // The day label is a child of the calendar image and disappears along with it.
    for (lv_obj_t* part : {view->calendar, view->date}) {
        date_shown ? lv_obj_remove_flag(part, LV_OBJ_FLAG_HIDDEN) : lv_obj_add_flag(part, LV_OBJ_FLAG_HIDDEN);
    }
    const bool twelve = view->time_format == TimeSettingTimeFormat12h;
    twelve ? lv_obj_remove_flag(view->meridian, LV_OBJ_FLAG_HIDDEN) : lv_obj_add_flag(view->meridian, LV_OBJ_FLAG_HIDDEN);
    // No date-time has been stored yet, so the texts stay empty; the visibility of the parts has
    // been brought up to date above.
    if (!view->has_date_time) {
        lv_spangroup_refresh(view->spans);
        return;
    }
    const DateTime& dt = view->date_time;
    lv_label_set_text_fmt(view->day, "%hhu", dt.date.dayofmonth);
    const uint8_t month = dt.date.month;
    const uint8_t weekday = dt.date.dayofweek;
    // A month or weekday out of range gives an empty name instead of a read outside the array:
    // month 13 on a Monday shows ", Mon".
    lv_label_set_text_fmt(view->date, "%s, %s", month >= 1 && month <= 12 ? kMonths[month - 1] : "",
                          weekday >= 1 && weekday <= 7 ? kWeekdays[weekday - 1] : "");

    uint8_t hour = dt.time.hour;
    if (twelve) {
        // AM or PM has to be decided before the next line reduces the hour to its 12-hour form: 0
        // becomes 12, 12 stays 12 and 13 becomes 1.
        lv_label_set_text(view->meridian, hour < 12 ? "AM" : "PM");
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    // The star takes the minimum width from the argument: hour 9 is written "9" in 12-hour format
    // and "09" in 24-hour format.
    lv_span_set_text_fmt(view->span[SpanHour], "%0*hhu", twelve ? 0 : 2, hour);
    lv_span_set_text(view->span[SpanColon1], ":");
    lv_span_set_text_fmt(view->span[SpanMinute], "%02hhu", dt.time.minute);
    if (view->show_seconds) {
        lv_span_set_text(view->span[SpanColon2], ":");
        lv_span_set_text_fmt(view->span[SpanSecond], "%02hhu", dt.time.second);
    } else {
        // The spans stay in the group and are just emptied, so the span array remains valid and
        // the seconds can return later.
        lv_span_set_text(view->span[SpanColon2], "");
        lv_span_set_text(view->span[SpanSecond], "");
    }
    // Second 7 dims the colons to 102 and second 8 brings them back to 255. With blinking off the
    // result is full opacity, which also undoes an earlier dimming.
    const bool dimmed = view->blink_colons && dt.time.second % 2 == 1;
    set_colon_opacity(view, dimmed ? kColonDimmed : static_cast<lv_opa_t>(LV_OPA_COVER));
    lv_spangroup_refresh(view->spans);
}

void clock_view_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* view = reinterpret_cast<ClockView*>(obj);
    // Opened before the fonts are loaded through it and kept open until the destructor has
    // returned them.
    view->fonts = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    view->time_font = font_registry_load_font(view->fonts, kTimeFont);
    view->small_font = font_registry_load_font(view->fonts, kSmallFont);
    view->day_font = font_registry_load_font(view->fonts, kDayFont);
    // These values must be in place before the update at the end of the constructor reads them.
    view->time_format = TimeSettingTimeFormat12h;
    view->show_date = true;
    view->show_seconds = true;
    view->blink_colons = true;

    lv_obj_t* row = flex_container(obj, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, 2);
    view->calendar = lv_image_create(row);
    image_show_file(view->calendar, kCalendar, false);
    // Placed inside the calendar image, so it is positioned relative to the sheet and moves with
    // it.
    view->day = text(view->calendar, view->day_font);
    lv_obj_set_style_text_color(view->day, lv_color_hex(kDayColour), LV_PART_MAIN);
    lv_obj_set_style_pad_left(view->day, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(view->day, -2, LV_PART_MAIN);
    // The negative padding drops the rows below the digits' baseline, which would put the digits
    // on the sheet's last row: that row is its grey edge, so they stand on the page above it.
    lv_obj_align(view->day, LV_ALIGN_BOTTOM_MID, 0, -kCalendarEdgeRows);

    lv_obj_t* column = flex_container(row, LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, 0);
    // Replaces the centring from flex_container, so the time and the date line end at the same
    // right edge.
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_t* time_row = flex_container(column, LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_END, 1);
    // Aligns the children at the bottom, so the small AM/PM mark stands at the foot of the larger
    // time.
    lv_obj_set_flex_align(time_row, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    view->spans = widget_create_object(&spans_class, time_row);
    lv_obj_set_size(view->spans, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_text_font(view->spans, view->time_font, LV_PART_MAIN);
    lv_obj_set_style_text_color(view->spans, lv_color_white(), LV_PART_MAIN);
    // Spans appear in the order they are added, so this loop relies on ClockViewSpan listing them
    // from left to right.
    for (lv_span_t*& span : view->span) {
        span = lv_spangroup_add_span(view->spans);
        lv_span_set_text(span, "");
    }
    view->meridian = text(time_row, view->small_font);
    view->date = text(column, view->small_font);
    lv_obj_set_style_text_opa(view->date, kDateOpacity, LV_PART_MAIN);
    lv_obj_set_style_margin_top(view->date, -2, LV_PART_MAIN);
    update(view);
}

// The toolkit has deleted the children by now; only the fonts are left to give back.
void clock_view_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* view = reinterpret_cast<ClockView*>(obj);
    // Returns each of the three fonts once, matching the three loads in the constructor. This has
    // to happen before the record is closed, since view->fonts was obtained from it.
    for (const lv_font_t* font : {view->time_font, view->small_font, view->day_font}) {
        font_registry_unload_font(view->fonts, font);
    }
    vexo_record_close(RECORD_FONT_REGISTRY);
}

} // namespace

extern "C" {

// The instance size makes LVGL allocate a whole ClockView for the object, which is what lets the
// constructor cast the object to one.
const lv_obj_class_t clock_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = clock_view_constructor,
    .destructor_cb = clock_view_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-clock-view",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ClockView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ClockView* clock_view_alloc(Widget* parent) {
    vexo_check(parent != nullptr);
    return widget_create<ClockView>(&clock_view_class, parent);
}

// Deleting the object also deletes its children and runs the destructor, so the view and its part
// pointers must not be used afterwards.
void clock_view_free(ClockView* view) {
    lv_obj_delete(&checked(view)->base.base);
}

Widget* clock_view_get_base(ClockView* view) {
    return &checked(view)->base;
}

void clock_view_set_time_format(ClockView* view, TimeSettingTimeFormat format) {
    // Other values are refused here because update would quietly treat anything but the 12-hour
    // format as 24-hour.
    vexo_check(format == TimeSettingTimeFormat24h || format == TimeSettingTimeFormat12h);
    checked(view)->time_format = format;
    update(view);
}

void clock_view_set_show_date(ClockView* view, bool show) {
    checked(view)->show_date = show;
    update(view);
}

void clock_view_set_show_seconds(ClockView* view, bool show) {
    checked(view)->show_seconds = show;
    update(view);
}

void clock_view_set_blink_colons(ClockView* view, bool blink) {
    checked(view)->blink_colons = blink;
    update(view);
}

void clock_view_set_date_time(ClockView* view, const DateTime* date_time) {
    vexo_check(date_time != nullptr);
    // Stores a copy, because later setter calls run update again and read the date-time long after
    // the caller's variable may be gone.
    checked(view)->date_time = *date_time;
    view->has_date_time = true;
    update(view);
}

} // extern "C"
