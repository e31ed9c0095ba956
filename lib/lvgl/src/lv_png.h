#pragma once

/*
 * PNG through libpng: decoding into an ARGB8888 draw buffer (images) and writing frames.
 * Internal; any thread (no shared state).
 */

#include "lv_draw_buf.h"

#include <cstddef>

/* Decodes a PNG held in memory; NULL when it is not a readable PNG. The caller destroys it. */
lv_draw_buf_t* lv_png_decode(const uint8_t* data, size_t size);

/* Writes w x h pixels (`channels` 1 = grey, 3 = RGB, 4 = RGBA, rows of w * channels bytes) to
 * `path`. False when the file cannot be written. */
bool lv_png_write(const char* path, const uint8_t* pixels, uint32_t w, uint32_t h, int channels);
