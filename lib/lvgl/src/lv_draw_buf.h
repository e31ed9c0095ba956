#pragma once

/*
 * Images in memory and draw buffers. An image has a 12-byte header (magic, colour format, flags,
 * width, height, row stride in bytes) followed by its pixels; indexed formats start their data with
 * a palette of 2^bpp ARGB8888 entries. A draw buffer owns such an image's memory and is what
 * canvases, layers and snapshots draw into. Plain memory: no locking of its own, the owner decides
 * which thread touches it (objects that show it follow the GUI lock). Not here: decoding files
 * (lv_image_decoder.h) and drawing (lv_draw.h).
 */

#include "lv_color.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    /* ARGB8888 pixels whose colour channels are already multiplied by their alpha. */
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    /* The data is compressed (binary image files: RLE, see lv_image_decoder.h). */
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    /* The data may be written (draw buffers). */
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
    /* The draw buffer owns its data and frees it with itself. */
    LV_IMAGE_FLAGS_ALLOCATED = 0x0100,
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

/* An image whose pixels live in memory (a C array, or a frame buffer shown without a copy). */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
} lv_draw_buf_t;

/* Bytes of one row of `w` pixels in `cf`, rounded up to whole bytes. 0 for an unknown format. */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);

/*
 * A zeroed buffer of w x h pixels in `cf`; `stride` 0 takes the smallest stride. Indexed formats
 * get room for their palette in front of the pixels. Returns NULL for an unknown format, a zero
 * size or a stride too small for the width. Free with lv_draw_buf_destroy().
 */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/* Zeroes every pixel (and keeps the palette). */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
/* Sets palette entry `index` of an indexed buffer; ignored for other formats or a bad index. */
void lv_draw_buf_set_palette(lv_draw_buf_t* draw_buf, uint8_t index, lv_color32_t color);
/* Fills the header and the data pointer of a buffer over memory the caller owns. */
void lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                      uint32_t stride, void* data, uint32_t data_size);

/*
 * Pixel access in every format: indexed formats read through the palette and write the index whose
 * palette colour is nearest; alpha-only formats keep the opacity; L8, AL88 and RGB565 convert.
 * Premultiplied ARGB8888 is read back straight. Coordinates outside the buffer read as transparent
 * black and are not written.
 */
lv_color32_t lv_draw_buf_get_pixel(const lv_draw_buf_t* draw_buf, int32_t x, int32_t y);
void lv_draw_buf_set_pixel(lv_draw_buf_t* draw_buf, int32_t x, int32_t y, lv_color32_t color);

/* A draw buffer view of an in-memory image (no copy; the pixels are not to be written). */
void lv_draw_buf_from_image(lv_draw_buf_t* draw_buf, const lv_image_dsc_t* img);

/* Bytes in front of the pixels of an indexed format (its palette); 0 for the others. */
uint32_t lv_color_format_get_palette_size(lv_color_format_t cf);

#ifdef __cplusplus
}
#endif
