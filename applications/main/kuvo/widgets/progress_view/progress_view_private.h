#pragma once

#include "progress_view.h"

#include <lvgl.h>

struct ProgressView {
    Widget base;
};

/** Work and rest bar widths for a cycle count. */
typedef struct {
    int32_t work;
    int32_t rest;
} ProgressViewBarWidths;

ProgressViewBarWidths progress_view_bar_widths(uint32_t cycles_count);
