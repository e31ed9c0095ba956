#pragma once

/* The LVGL release whose API and behaviour the toolkit follows. */

#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 4
#define LVGL_VERSION_PATCH 0
#define LVGL_VERSION_INFO ""

/* Whether the followed release is x.y.z or a later one of the same major version. */
#define LV_VERSION_CHECK(x, y, z)                                                                  \
    ((x) == LVGL_VERSION_MAJOR &&                                                                  \
     ((y) < LVGL_VERSION_MINOR || ((y) == LVGL_VERSION_MINOR && (z) <= LVGL_VERSION_PATCH)))
