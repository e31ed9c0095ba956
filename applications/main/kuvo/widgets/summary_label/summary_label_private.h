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
