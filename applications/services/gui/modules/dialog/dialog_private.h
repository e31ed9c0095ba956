#pragma once

// The records behind the dialog's handle, for the module's own files and tests.

#include "dialog.h"

#include <lvgl_private.h>

typedef struct {
    lv_obj_t base;
    lv_obj_t* label;
    lv_obj_t* arrow;
    uint8_t index;
} DialogOption;

struct Dialog {
    Widget base;
    lv_obj_t* text_cont;
    lv_obj_t* text_main;
    lv_obj_t* text_sub;
    lv_obj_t* options_cont;
    lv_group_t* options_group;
    DialogOption* options[2];
    DialogCallback callback;
    void* context;
};
