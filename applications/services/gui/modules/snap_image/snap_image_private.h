#pragma once

// The snapshot's record, shared with the transition overlay and tests.

#include "snap_image.h"

#include <lvgl.h>

#include <stddef.h>

struct SnapImage {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    size_t canvas_buf_size;
    uint8_t effect_strength[SnapImageEffectMax];
};

/** Blur passes for a strength: one per full 127. */
uint8_t snap_image_blur_passes(uint8_t strength);
