#pragma once

/*
 * Fonts: glyph metrics and A8 glyph bitmaps by Unicode code point, with kerning. Fonts come from
 * LVGL's binary font format (what lv_font_conv writes with --format bin), from a file through the
 * file-system drivers or from memory; one font is compiled in (lv_font_default). A font is
 * immutable once created and may be read from any thread; creating and destroying follow the
 * object rules. Not here: laying text out (lv_text.h).
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t adv_w;  /* advance in pixels, kerning with the next letter included */
    uint16_t box_w;  /* bitmap size */
    uint16_t box_h;
    int16_t ofs_x;   /* bitmap's left edge from the pen position */
    int16_t ofs_y;   /* bitmap's bottom edge above the baseline */
    uint8_t format;  /* bits per pixel in the font file (1, 2, 3, 4 or 8); bitmaps come as A8 */
    uint32_t gid;
    const lv_font_t* resolved_font;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    /* False when the font has no glyph for the letter. */
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    /* box_w x box_h opacities (A8), or NULL. Valid as long as the font. */
    const uint8_t* (*get_glyph_bitmap)(const lv_font_glyph_dsc_t* dsc);
    int32_t line_height; /* baseline to baseline */
    int32_t base_line;   /* baseline above the bottom of the line */
    const void* dsc;     /* the font's own data */
    const lv_font_t* fallback;
    void* user_data;
};

/* The glyph of `letter` (then of the fallback fonts); false when none has it. */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc);
/* Advance of `letter` followed by `letter_next` (0: none); 0 for a missing glyph. */
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

/* A font read from a binary font file through the drivers; NULL when the file is missing, not a
 * font, corrupt or compressed (fonts are built with --no-compress). Free with lv_binfont_destroy. */
lv_font_t* lv_binfont_create(const char* path);
/* The same from memory; the bytes are copied. */
lv_font_t* lv_binfont_create_from_buffer(const void* buffer, uint32_t size);
void lv_binfont_destroy(lv_font_t* font);

/* The compiled-in font (DejaVu Sans, 8 px, 4 bits per pixel: ASCII and ▶ ‹ › ∞), the text font of
 * objects that set none. */
extern const lv_font_t* const lv_font_default;

#ifdef __cplusplus
}
#endif
