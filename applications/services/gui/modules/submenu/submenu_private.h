#pragma once

// The records behind the submenu's handle, for the module's own files and tests.

#include "submenu.h"

#include <lvgl_private.h>

struct Submenu {
    Widget base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;
