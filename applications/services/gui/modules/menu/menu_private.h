#pragma once

// The records behind the menu's handle, for the module's own files and tests.

#include "menu.h"

#include <anim_player.h>

#include <lvgl_private.h>

struct Menu {
    Widget base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;
    AnimPlayer* icon_animated;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;
