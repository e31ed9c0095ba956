#pragma once

#include "summary_view.h"

#include <lvgl.h>

#define SUMMARY_VIEW_MAX_ELEMENTS 10

typedef struct {
    lv_obj_t* bar;
    lv_obj_t* overlay;
} SummaryViewElement;

struct SummaryView {
    Widget base;
    SummaryViewElement elements[SUMMARY_VIEW_MAX_ELEMENTS];
    uint32_t elements_count;
    // Bars whose light-up has started, as the sequence passes them.
    uint32_t elements_started;
    SummaryViewCompletedCallback completed_callback;
    void* callback_context;
};
