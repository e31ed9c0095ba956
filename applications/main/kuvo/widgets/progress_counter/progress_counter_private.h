#pragma once

#include "progress_counter.h"

#include <label.h>

#include <lvgl.h>

struct ProgressCounter {
    Widget base;
    // One line tall and clipping: the column of the done and previous values slides inside.
    Widget* roller;
    Widget* roller_column;
    Label* done_label;
    Label* prev_label;
    Label* total_label;
};

#define PROGRESS_COUNTER_FONT "/ext/apps_assets/shared/fonts/kuvo_regular_7.font"
