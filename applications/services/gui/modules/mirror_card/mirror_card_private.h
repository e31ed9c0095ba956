#pragma once

// The record behind the card's handle, for the module's own files and tests.

#include "mirror_card.h"

#include <display_mirror.h>
#include <font_registry.h>

#include <lvgl_private.h>

struct MirrorCard {
    Widget base;
    lv_obj_t* header_left_image;
    lv_obj_t* header_right_image;
    lv_obj_t* header_label;
    DisplayMirror* display_mirror;
    lv_obj_t* footer_primary_label;
    lv_obj_t* footer_secondary_label;
    FontRegistry* font_registry;
    const lv_font_t* font_kuvo_regular_5;
    const lv_font_t* font_kuvo_regular_7;
};
