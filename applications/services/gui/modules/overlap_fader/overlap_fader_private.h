#pragma once

// The fader's record, shared with its tests.

#include "overlap_fader.h"

#include <lvgl.h>

struct OverlapFader {
    Widget base;
    lv_obj_t* target;
    lv_obj_t* layout_parent;
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
};
