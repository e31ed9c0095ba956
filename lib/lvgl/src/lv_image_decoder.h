#pragma once

/*
 * Image decoding and the image cache. Sources: in-memory images (lv_image_dsc_t, read in place
 * unless compressed), files through the file-system drivers in LVGL's binary image format (the
 * 12-byte header, a palette for indexed formats, optionally RLE-compressed) or as PNG. Decoded
 * files stay in the cache until dropped. Same thread rules as objects.
 */

#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compression of binary image files with LV_IMAGE_FLAGS_COMPRESSED: after the header come the
 * method, the compressed and the decompressed size (each 32 bits, little endian), then the data
 * (palette and pixels) compressed. RLE: a control byte with the top bit set is followed by that
 * many (low 7 bits) literal blocks; otherwise by one block repeated that many times. A block is
 * one pixel of 8 or more bits, or one byte for smaller pixels. */
typedef enum {
    LV_IMAGE_COMPRESS_NONE = 0,
    LV_IMAGE_COMPRESS_RLE = 1,
} lv_image_compress_t;

/* The header of a source without decoding its pixels; LV_RESULT_INVALID when it cannot be read. */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);

/* Forgets the decoded copy of `src` (a path or an image), or of every source with NULL, so the
 * next use reads it again. */
void lv_image_cache_drop(const void* src);

/* A 9 x 9 one-bit picture (a cross in a frame) shown where an image cannot be loaded. */
extern const lv_image_dsc_t lv_image_load_error;

#ifdef __cplusplus
}
#endif
