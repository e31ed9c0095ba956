/*
 * Defines the overview label's instance and font paths, shared by its implementation and its test.
 */
#pragma once

#include "overview_label.h"

#include <font_registry.h>
#include <label.h>

#include <lvgl.h>

typedef struct {
    Label* top_label;
    Label* bottom_label;
} OverviewLabelColumn;

typedef enum {
    OverviewLabelColumnWork = 0,
    OverviewLabelColumnRest = 1,
    /* Sizes the column arrays and bounds the loops over them. */
    OverviewLabelColumnCount = 2,
} OverviewLabelColumnId;

struct OverviewLabel {
    /* Must stay first: the constructor and destructor cast LVGL's object pointer to this struct. */
    Widget base;
    OverviewLabelColumn columns[OverviewLabelColumnCount];
    FontRegistry* font_registry;
    const lv_font_t* font_kuvo_tiny;
};

#define OVERVIEW_LABEL_FONT_TINY "/ext/apps_assets/shared/fonts/kuvo_tiny.font"
#define OVERVIEW_LABEL_FONT_TIME "/ext/apps_assets/shared/fonts/kuvo_regular_7.font"
