#pragma once

#include "summary_label.h"

#include <flex_box.h>
#include <label.h>

#include <lvgl.h>

struct SummaryLabel {
    Widget base;
    FlexBox* cycles_layout;
    Label* cycles_label;
    Label* message_label;
    // The display a switch brings in and the one it takes away.
    lv_obj_t* show_target;
    lv_obj_t* hide_target;
};

#define SUMMARY_LABEL_TICK_IMAGE "/ext/apps_assets/kuvo/images/tick_red_6x5.image"
// Small fonts never light a letter's pixels fully (only the digits' straight strokes do), so a
// white message in them looks grey beside the timer's digits; the bold 10-pixel font lights its
// strokes fully and still fits the display's width and the rows below y 5.
#define SUMMARY_LABEL_FONT "/ext/apps_assets/shared/fonts/kuvo_bold_10.font"
