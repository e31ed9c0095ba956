#pragma once

/* Golden pictures: a display's frame compared with a committed PNG of it. */

#include "lvgl.h"

#include <string>

/*
 * Passes when the display's frame equals tests/golden/<name>.png pixel for pixel. With
 * LV_GOLDEN_UPDATE=1 in the environment the golden is (re)written instead, to be looked at
 * before it is committed. Returns an explanation on failure, "" on success.
 */
std::string lv_test_golden(lv_display_t* disp, const char* name);
