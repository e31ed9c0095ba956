#pragma once

// The countdown's record, for its own files and its tests.

#include "countdown.h"

#include <datetime.h>
#include <font_registry.h>

#include <lvgl.h>

struct Countdown {
    Widget base;
    lv_obj_t* label;
    lv_timer_t* timer; // 100 ms, paused while stopped
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
    time_t timestamp;
    DateTime last_update_time;
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownCallback callback;
    void* context;
};

// One tick of the timer: redraws when the clock's second has changed since the last update.
void countdown_update(Countdown* countdown);
