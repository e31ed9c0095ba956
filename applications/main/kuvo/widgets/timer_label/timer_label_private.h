/*
 * Defines the record behind the opaque TimerLabel handle, which keeps the child widgets, the
 * current countdown colours and the display state together, along with the font file paths.
 */
#pragma once

#include "timer_label.h"

#include <flex_box.h>
#include <label.h>

#include <lvgl.h>

struct TimerLabel {
    // Held by value as the first member, so a TimerLabel and its Widget share one address.
    Widget base;
    Widget* bg_gradient;
    FlexBox* main_layout;
    FlexBox* top_layout;
    Label* main_label;
    Label* seconds_label;
    Label* bottom_label;
    Color countdown_base_color;
    Color countdown_blink_color;
    const char* font_regular;
    const char* font_condensed;
    const char* font_small_num;
    bool is_hidden;
    bool is_condensed;
    // LVGL styles keep only a pointer to a gradient descriptor, so it must live as long as the
    // label.
    lv_grad_dsc_t gradient;
    // The two ends of the running colour animation (an animation carries only an integer).
    lv_color_t mix_from;
    lv_color_t mix_to;
};

#define TIMER_LABEL_FONT_REGULAR "/ext/apps_assets/shared/fonts/kuvo_regular_7.font"
#define TIMER_LABEL_FONT_CONDENSED "/ext/apps_assets/shared/fonts/kuvo_condensed_7.font"
#define TIMER_LABEL_FONT_SUPERSCRIPT "/ext/apps_assets/shared/fonts/kuvo_superscript_7.font"
#define TIMER_LABEL_FONT_TINY "/ext/apps_assets/shared/fonts/kuvo_tiny.font"
