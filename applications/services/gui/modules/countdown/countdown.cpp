/*
 * Shows the time left until a moment, or the time passed since it, in a label. countdown_begin
 * stores the moment and the format, updates the text at once and resumes a toolkit timer; each
 * tick calls countdown_update, which reads the real-time clock and does nothing more until the
 * second changes. The text is worked out afresh from the clock every time rather than counted
 * down, so late or missed ticks add no drift.
 */
#include "countdown.h"

#include "countdown_private.h"

#include <label_private.h>
#include <vexo_hal_rtc.h>

#include <core/check.h>
#include <core/record.h>

#include <cinttypes>
#include <cstdio>

namespace {

// Checking ten times a second keeps the text within about a tenth of a second of the clock; most
// ticks end at the same_second test.
constexpr uint32_t kTimerPeriodMs = 100;

Countdown* countdown_of(lv_obj_t* obj) {
    return reinterpret_cast<Countdown*>(obj);
}

void timer_tick(lv_timer_t* timer) {
    countdown_update(static_cast<Countdown*>(lv_timer_get_user_data(timer)));
}

void countdown_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Countdown* countdown = countdown_of(obj);
    countdown->font_registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    countdown->loaded_font = nullptr;
    countdown->label = label_inner_create(obj);
    lv_label_set_text(countdown->label, "");
    countdown->timer = lv_timer_create(timer_tick, kTimerPeriodMs, countdown);
    // Stays paused until countdown_begin, as there is no moment to count to yet.
    lv_timer_pause(countdown->timer);
    countdown->direction = CountdownDirectionTimeLeft;
    countdown->hours = CountdownShowHourAlways;
}

// The timer goes first so that no tick can reach a record being torn down, and the font is
// unloaded while the registry's record is still open.
void countdown_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Countdown* countdown = countdown_of(obj);
    lv_timer_delete(countdown->timer);
    countdown->timer = nullptr;
    if (countdown->loaded_font != nullptr) {
        font_registry_unload_font(countdown->font_registry, countdown->loaded_font);
        countdown->loaded_font = nullptr;
    }
    vexo_record_close(RECORD_FONT_REGISTRY);
}

Countdown* checked(Countdown* countdown) {
    vexo_check(countdown != nullptr);
    return countdown;
}

bool same_second(const DateTime& a, const DateTime& b) {
    return a.date.year == b.date.year && a.date.month == b.date.month && a.date.dayofmonth == b.date.dayofmonth
           && a.time.hour == b.time.hour && a.time.minute == b.time.minute && a.time.second == b.time.second;
}

} // namespace

extern "C" const lv_obj_class_t countdown_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = countdown_constructor,
    .destructor_cb = countdown_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-countdown",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Countdown),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

void countdown_update(Countdown* countdown) {
    const DateTime now = vexo_hal_rtc_get_datetime().dt;
    // Tests for a different second, not a later one, so a clock that is set back also refreshes
    // the text.
    if (same_second(now, countdown->last_update_time)) return;
    countdown->last_update_time = now;
    const time_t now_ts = datetime_datetime_to_timestamp(&now);
    time_t difference = countdown->direction == CountdownDirectionTimeLeft ? countdown->timestamp - now_ts
                                                                           : now_ts - countdown->timestamp;
    // A moment already past when counting down, or still ahead when counting up, shows as zero.
    if (difference < 0) difference = 0;
    // Hours in full: a countdown of days shows its hours beyond 99.
    const auto hours = static_cast<uint64_t>(difference / 3600);
    const auto minutes = static_cast<unsigned>((difference / 60) % 60);
    const auto seconds = static_cast<unsigned>(difference % 60);
    // The longest text fits: 20 digits for a 64-bit hour count, 6 characters for minutes and
    // seconds, and the terminator make 27.
    char text[32];
    // 90 seconds give "00:01:30" with CountdownShowHourAlways and "01:30" otherwise; 93784 seconds
    // give "26:03:04" in both cases, since hours that are not zero are shown regardless.
    if (hours != 0 || countdown->hours == CountdownShowHourAlways) {
        std::snprintf(text, sizeof(text), "%02" PRIu64 ":%02u:%02u", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof(text), "%02u:%02u", minutes, seconds);
    }
    lv_label_set_text(countdown->label, text);
    // Runs after the label has its zero text. It tests the clamped difference, so a moment already
    // past counts as reached, and since the timer is not paused here, the call comes again in
    // later seconds while it runs.
    if (countdown->direction == CountdownDirectionTimeLeft && difference == 0 && countdown->callback != nullptr) {
        countdown->callback(countdown->context);
    }
}

extern "C" {

Countdown* countdown_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&countdown_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    return countdown_of(obj);
}

void countdown_free(Countdown* countdown) {
    lv_obj_delete(&checked(countdown)->base.base);
}

Widget* countdown_get_base(Countdown* countdown) {
    return &checked(countdown)->base;
}

void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction, CountdownShowHour hours) {
    checked(countdown);
    // The unsigned cast turns a negative value into a huge one, so a single comparison rejects
    // both ends.
    vexo_check(static_cast<uint32_t>(direction) < CountdownDirectionMAX);
    vexo_check(static_cast<uint32_t>(hours) < CountdownShowHourMAX);
    countdown->timestamp = timestamp;
    countdown->direction = direction;
    countdown->hours = hours;
    // A new moment shows at once, even within the second of the last update.
    countdown->last_update_time = DateTime{};
    // With a moment that is not in the future and CountdownDirectionTimeLeft, the callback runs
    // inside this call, before countdown_begin returns.
    countdown_update(countdown);
    lv_timer_resume(countdown->timer);
}

void countdown_stop(Countdown* countdown) {
    // The label keeps its last text; counting resumes only through countdown_begin.
    lv_timer_pause(checked(countdown)->timer);
}

void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context) {
    checked(countdown);
    countdown->callback = callback;
    countdown->context = context;
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    checked(countdown);
    lv_obj_set_style_text_color(countdown->label, label_color(color), LV_PART_MAIN);
    lv_obj_set_style_text_opa(countdown->label, color.a, LV_PART_MAIN);
}

void countdown_set_text_font(Countdown* countdown, const char* path) {
    checked(countdown);
    // The result replaces loaded_font because the destructor unloads whatever is stored there.
    countdown->loaded_font = label_font_swap(countdown->font_registry, countdown->loaded_font, path, countdown->label);
}

} // extern "C"
