#pragma once

/*
 * Image sources and their decoding: LVGL's binary image format (plain or RLE-compressed, every
 * colour format of lv_color_format_t the renderer draws) from files and from memory, and PNG
 * files (libpng). Decoded files are kept in a small cache until dropped. Same thread rules as
 * objects.
 */

#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE, /* an lv_image_dsc_t or lv_draw_buf_t */
    LV_IMAGE_SRC_FILE,     /* a path "X:..." */
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

typedef enum {
    LV_IMAGE_COMPRESS_NONE = 0,
    LV_IMAGE_COMPRESS_RLE = 1,
    LV_IMAGE_COMPRESS_LZ4 = 2,
} lv_image_compress_t;

lv_image_src_t lv_image_src_get_type(const void* src);
/* The source's header without decoding it; LV_RESULT_INVALID when it cannot be read. */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
/* Forgets the decoded copy of a file (NULL: of every file), so the next use reads it again. */
void lv_image_cache_drop(const void* src);

/* The 9 x 9 picture shown where an image cannot be loaded. Not in LVGL's API. */
extern const lv_image_dsc_t lv_image_load_error;

#ifdef __cplusplus
}
#endif
