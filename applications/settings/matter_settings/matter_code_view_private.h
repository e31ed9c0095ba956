/*
 * Lays out the card in memory, with base first because LVGL object pointers are cast to it.
 */
#pragma once

#include "matter_code_view.h"

#include <font_registry.h>

struct MatterCodeView {
    Widget base;
    lv_obj_t* logo;
    lv_obj_t* wordmark;
    lv_obj_t* state_line;
    lv_obj_t* man_title;
    lv_obj_t* man_code;
    lv_obj_t* qr_code;
    FontRegistry* font_registry;
    const lv_font_t* wordmark_font;
};
