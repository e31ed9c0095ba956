#pragma once

/*
 * Images in memory and draw buffers. An image has a 12-byte header (magic, colour format, flags,
 * width, height, row stride in bytes) followed by its pixels; indexed formats start their data
 * with a palette of 2^bpp ARGB8888 entries. A draw buffer owns such an image's memory (or wraps
 * the caller's) and is what displays, canvases and layers draw into. Plain memory: no locking of
 * its own, the owner decides which thread touches it.
 */

#include "lv_area.h"
#include "lv_color.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    /* ARGB8888 pixels whose colour channels are already multiplied by their alpha. */
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    /* The data is compressed (binary image files: RLE). */
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    /* The draw buffer owns its data and frees it with itself. */
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    /* The data may be written (draw buffers). */
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
    LV_IMAGE_FLAGS_USER1 = 0x0100,
    LV_IMAGE_FLAGS_USER2 = 0x0200,
    LV_IMAGE_FLAGS_USER3 = 0x0400,
    LV_IMAGE_FLAGS_USER4 = 0x0800,
    LV_IMAGE_FLAGS_USER5 = 0x1000,
    LV_IMAGE_FLAGS_USER6 = 0x2000,
    LV_IMAGE_FLAGS_USER7 = 0x4000,
    LV_IMAGE_FLAGS_USER8 = 0x8000,
} lv_image_flags_t;

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/* An image whose pixels live in memory (a C array, or a buffer shown without a copy). */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
    const void* reserved_2;
} lv_image_dsc_t;

struct lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
    const void* handlers;
};

/* Bytes of one row of `w` pixels in `cf`, rounded up to whole bytes. 0 for an unknown format. */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);

/*
 * A zeroed buffer of w x h pixels in `cf`; `stride` 0 takes the smallest stride. Indexed formats
 * get room for their palette in front of the pixels. NULL for an unknown format, a zero size, a
 * stride too small for the width, or when the heap cannot spare the memory. Free with
 * lv_draw_buf_destroy().
 */
#define LV_STRIDE_AUTO 0
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
/* A copy of the buffer (its pixels included), or NULL. */
lv_draw_buf_t* lv_draw_buf_dup(const lv_draw_buf_t* draw_buf);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/* Fills the header and the data pointer of a buffer over memory the caller owns;
 * LV_RESULT_INVALID when `data_size` is too small. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
/* Zeroes the pixels of `area` (NULL: all), keeping the palette. */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);
/* The address of pixel (x, y) (palette skipped); sub-byte formats give the pixel's byte. */
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
/* Sets palette entry `index` of an indexed buffer; ignored for other formats or a bad index. */
void lv_draw_buf_set_palette(lv_draw_buf_t* draw_buf, uint8_t index, lv_color32_t color);
void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
/* Multiplies the colour channels of an ARGB8888 buffer by their alpha and flags it. */
lv_result_t lv_draw_buf_premultiply(lv_draw_buf_t* draw_buf);
/* A draw buffer view of an in-memory image (no copy; the pixels are not to be written). */
lv_result_t lv_draw_buf_from_image(lv_draw_buf_t* buf, const lv_image_dsc_t* img);
/* An image descriptor over the buffer's pixels. */
void lv_draw_buf_to_image(const lv_draw_buf_t* buf, lv_image_dsc_t* img);

/*
 * Pixel access in every format: indexed formats read through the palette and write the index
 * whose palette colour is nearest; alpha-only formats keep the opacity; L8, AL88 and RGB565
 * convert. Coordinates outside the buffer read as transparent black and are not written. Not in
 * LVGL's API: the firmware's addition for tools and tests.
 */
lv_color32_t lv_draw_buf_get_pixel(const lv_draw_buf_t* draw_buf, int32_t x, int32_t y);
void lv_draw_buf_set_pixel(lv_draw_buf_t* draw_buf, int32_t x, int32_t y, lv_color32_t color);

/* Bytes in front of the pixels of an indexed format (its palette); 0 for the others. */
uint32_t lv_color_format_get_palette_size(lv_color_format_t cf);

#ifdef __cplusplus
}
#endif
