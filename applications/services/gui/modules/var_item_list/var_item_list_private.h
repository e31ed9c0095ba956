#pragma once

// The records behind the list's handles, and its value rules as plain functions, for the
// module's own files and tests.

#include "var_item_list.h"

#include <lvgl_private.h>

#include <stddef.h>

struct VarItemList {
    Widget base;
    lv_group_t* group;
    struct VarItemEditor* edited;
};

typedef struct {
    char** text;
    uint32_t count;
} VarItemSelectorChoices;

struct VarItemEditor {
    lv_obj_t base;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};
typedef struct VarItemEditor VarItemEditor;

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

/** The next multiple of |step| above `value` (below for `up` false), held within [min, max]. */
int32_t var_item_step_value(int32_t value, int32_t min, int32_t max, int32_t step, bool up);

/** False for min > max or a range the step does not divide; `error` gets the stop text. */
bool var_item_range_is_valid(int32_t min, int32_t max, int32_t step, const char** error);

/** The editor's value as shown, into `out` (NUL-terminated, cut to `size`). */
void var_item_value_text(const VarItemEditor* editor, char* out, size_t size);
