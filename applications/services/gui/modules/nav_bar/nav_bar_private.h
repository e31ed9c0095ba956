#pragma once

// The record behind the navigation bar's handle, for the module's own files and tests.

#include "nav_bar.h"

#include <lvgl_private.h>

#include <stddef.h>

struct NavBar {
    Widget base;
    lv_obj_t* header_image;
    lv_obj_t* header_label;
    lv_obj_t* breadcrumbs_label;
    const char** locations;
    size_t location_count;
    size_t location_capacity;
};
