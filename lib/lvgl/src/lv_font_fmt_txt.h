#pragma once

/*
 * LVGL's font format in memory: what lv_font_conv's C output (--format lvgl) defines and what the
 * binary font loader builds. Glyph bitmaps are 1, 2, 3, 4 or 8 bits per pixel, plain or
 * compressed (lv_font_conv's RLE, with or without its row pre-filter). Read-only; any thread.
 */

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What lv_font_conv's C files test to pick the LVGL 9 form of their tables. */
#ifndef LV_LVGL_H_INCLUDE_SIMPLE
#define LV_LVGL_H_INCLUDE_SIMPLE
#endif
#ifndef LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_LARGE_CONST
#endif
#ifndef LV_FONT_FMT_TXT_LARGE
#define LV_FONT_FMT_TXT_LARGE 0
#endif

typedef struct {
#if LV_FONT_FMT_TXT_LARGE == 0
    uint32_t bitmap_index : 20; /* where the bitmap starts in glyph_bitmap */
    uint32_t adv_w : 12;        /* advance in 1/16 pixels */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
#else
    uint32_t bitmap_index;
    uint32_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
#endif
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

/* One range of code points mapped to glyph ids. */
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

/* Kerning by sorted glyph-id pairs. */
typedef struct {
    const void* glyph_ids; /* pairs of uint8_t or uint16_t ids, sorted */
    const int8_t* values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2; /* 0: uint8_t ids, 1: uint16_t ids */
} lv_font_fmt_txt_kern_pair_t;

/* Kerning by glyph classes. */
typedef struct {
    const int8_t* class_pair_values; /* left_class_cnt x right_class_cnt */
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    /* lv_font_fmt_txt_kern_pair_t or lv_font_fmt_txt_kern_classes_t (kern_classes) */
    const void* kern_dsc;
    uint16_t kern_scale; /* 12.4 fixed point */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2; /* lv_font_fmt_txt_bitmap_format_t */
    uint8_t stride;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
/* Writes the glyph's opacities as A8 into draw_buf. */
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);

#ifdef __cplusplus
}
#endif
