#pragma once

// The Lottie widget's record, shared with its tests and benchmark.

#include "lottie_animation.h"

#include <lottie.h>

#include <lvgl.h>

struct LottieAnimation {
    Widget base;
    lv_obj_t* canvas;
    /** Premultiplied ARGB8888; owned. */
    uint32_t* canvas_buf;
    size_t canvas_buf_size;
    LottieService* service;
    LottieServiceTask* lottie_task;
};
