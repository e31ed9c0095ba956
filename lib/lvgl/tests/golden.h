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

/*
 * Passes when every pixel that the display's labels and span groups draw is the full blend of a
 * text colour: the object's own, a span's or one of a label's inline recolours, at its text
 * opacity, over what lies behind.
 * A partial glyph level (an anti-aliased edge) fails it. The texts are hidden for a moment
 * to see what lies behind, and the display is drawn again as it was. For displays in RGB888 or
 * XRGB8888. Returns an explanation on failure, "" on success.
 */
std::string lv_test_text_levels(lv_display_t* disp);
