#pragma once

/*
 * Fonts: glyph metrics and bitmaps by Unicode code point, with kerning. Fonts come in LVGL's
 * formats: C fonts (lv_font_fmt_txt.h, as lv_font_conv writes them with --format lvgl) compiled
 * in, and binary fonts (--format bin, compressed or not) read from files through the file-system
 * drivers or from memory. One font is compiled in as the default text font. A font is immutable
 * once created and may be read from any thread; creating and destroying follow the object rules.
 */

#include "lv_draw_buf.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A3 = 0x03,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
    LV_FONT_GLYPH_FORMAT_IMAGE = 0x19,
    LV_FONT_GLYPH_FORMAT_VECTOR = 0x1A,
    LV_FONT_GLYPH_FORMAT_SVG = 0x1B,
    LV_FONT_GLYPH_FORMAT_CUSTOM = 0xFF,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

typedef struct {
    const lv_font_t* resolved_font; /* the font that has the glyph, after the fallbacks */
    uint16_t adv_w;                 /* the pen advances this much (kerning with the next letter included) */
    uint16_t box_w;                 /* the bitmap's size */
    uint16_t box_h;
    int16_t ofs_x;  /* the bitmap's left edge from the pen position */
    int16_t ofs_y;  /* the bitmap's bottom edge above the baseline */
    uint16_t stride;
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1; /* the font has no such glyph: a box is drawn instead */
    int32_t outline_stroke_width;
    union {
        uint32_t index;
        const void* src;
    } gid;
    void* entry;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    /* False when the font has no glyph for the letter. */
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    /* Fills `draw_buf` (A8, at least box_w x box_h) with the glyph's opacities and returns it, or
     * NULL. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
    void (*release_glyph)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc);
    int32_t line_height; /* the height of a line: any text fits in it */
    int32_t base_line;   /* the baseline above the bottom of the line */
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    uint8_t static_bitmap : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc; /* the font's own data */
    const lv_font_t* fallback;
    void* user_data;
};

/* The glyph of `letter` (then of the fallback fonts); false when none has it, in which case a
 * placeholder box of the font's size is described. */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t* g_dsc);
/* Advance of `letter` followed by `letter_next` (0: none); 0 for a missing glyph. */
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
static inline int32_t lv_font_get_line_height(const lv_font_t* font) { return font->line_height; }
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning);
/* The default text font. */
const lv_font_t* lv_font_get_default(void);

/* A font read from a binary font file through the drivers; NULL when the file is missing, not a
 * font, corrupt, or larger than the heap can spare. Free with lv_binfont_destroy. */
lv_font_t* lv_binfont_create(const char* path);
/* The same from memory; the bytes are copied. */
lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size);
void lv_binfont_destroy(lv_font_t* font);

/* Declares a C font defined elsewhere (as lv_font_conv writes them). */
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

/* The compiled-in font (DejaVu Sans, 8 px, 4 bits per pixel: ASCII and ▶ ‹ › ∞): the text font of
 * objects that set none. */
LV_FONT_DECLARE(lv_font_dejavu_8)
#define LV_FONT_DEFAULT (&lv_font_dejavu_8)

#ifdef __cplusplus
}
#endif
