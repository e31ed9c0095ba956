#pragma once

/*
 * Text measurement and drawing: UTF-8 text in a font, broken into lines at '\n' and (unless
 * expanded) where the next word would pass the maximal width, with letter and line spacing and,
 * with LV_TEXT_FLAG_RECOLOR, inline colours written "#RRGGBB text#". Same thread rules as objects.
 */

#include "lv_draw.h"
#include "lv_font.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,  /* no wrapping: lines end at '\n' only */
    LV_TEXT_FLAG_RECOLOR = 0x02, /* "#RRGGBB text#" colours the text between the marks */
} lv_text_flag_t;

/* Width and height the text takes; `max_width` LV_COORD_MAX for no limit. */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
/* Width of the first `length` bytes of `txt` as one line (letter spacing between letters). */
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);

typedef struct {
    const char* text;
    const lv_font_t* font; /* NULL: lv_font_default */
    lv_color_t color;
    lv_opa_t opa;
    int32_t letter_space;
    int32_t line_space;
    lv_text_align_t align;
    lv_text_flag_t flag;
    int32_t ofs_x; /* the text moved within its area (scrolling) */
    int32_t ofs_y;
    lv_blend_mode_t blend_mode;
} lv_draw_label_dsc_t;

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
/* Draws the text into `coords`, wrapped at its width unless the flags expand it. */
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
