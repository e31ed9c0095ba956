#pragma once

// The canvas's pixel writer, shared with its tests.

#include <toolbox/color.h>

#include <lvgl.h>

// Writes (x, y) of `buffer` in the buffer's own colour format as an opaque `color`: greys take the
// colour's luminance, alpha-only formats full opacity, indexed formats the index in the colour's
// blue byte (as many low bits as the format holds). Sub-byte formats pack the leftmost pixel into
// the most significant bits. The caller checks the coordinates. Formats not listed are ignored.
void canvas_buffer_set_pixel(lv_draw_buf_t* buffer, int32_t x, int32_t y, Color color);
