#pragma once

/* Text internals shared by the text functions and the label. C++; inside the toolkit. */

#include "lv_text.h"

/* The code point at byte `*i`, advancing `*i`; 0 at the end. */
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i);
/* Bytes of an inline colour mark at `i` ("#RRGGBB " opening, "#" closing), 0 when none. */
uint32_t lv_text_recolor_mark(const char* txt, uint32_t i, bool in_color, lv_color_t* color);
/* Bytes of the line starting at `txt` (its '\n' included) within `max_width`. */
uint32_t lv_text_next_line(const char* txt, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                           lv_text_flag_t flag);
int32_t lv_text_get_width_flag(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                               lv_text_flag_t flag);
const lv_font_t* lv_text_font_or_default(const lv_font_t* font);
/* Draws one line starting at pen (x, y = line top), carrying the inline colour state. */
void lv_text_draw_line(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_font_t* font, const char* txt,
                       uint32_t len, int32_t x, int32_t y, bool* in_color, lv_color_t* color);
