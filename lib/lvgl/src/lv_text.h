#pragma once

/*
 * Text measurement: UTF-8 text in a font, broken into lines at '\n' and (unless expanded) where
 * the next word would pass the maximal width, with letter and line spacing and, with
 * LV_TEXT_FLAG_RECOLOR, inline colours written "#RRGGBB text#" (there is no escaped "#"). Pure functions
 * of their arguments; any thread that may read the font.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_TXT_ENC_UTF8 1
/* "Up to the terminator" as a text length. */
#define LV_TEXT_LEN_MAX UINT32_MAX

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,    /* no wrapping: lines end at '\n' only */
    LV_TEXT_FLAG_FIT = 0x02,       /* the width is already the longest line's */
    LV_TEXT_FLAG_BREAK_ALL = 0x04, /* break between any two letters */
    LV_TEXT_FLAG_RECOLOR = 0x08,   /* "#RRGGBB text#" colours the text between the marks */
} lv_text_flag_t;

/* Width and height the text takes; `max_width` LV_COORD_MAX for no limit. */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);

/* The code point at byte *i of `txt`, advancing *i; 0 at the end. */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
/* The code point before byte *i, moving *i back to its start. */
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i);
/* Bytes of the letter starting with byte `c`. */
uint8_t lv_text_encoded_size(const char* txt);
/* The byte index of letter `letter_id`. */
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id);
/* The letter index of byte `byte_id`. */
uint32_t lv_text_encoded_get_char_id(const char* txt, uint32_t byte_id);
/* Letters in the text. */
uint32_t lv_text_get_encoded_length(const char* txt);

#ifdef __cplusplus
}
#endif
