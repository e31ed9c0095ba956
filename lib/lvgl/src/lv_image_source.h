#pragma once

/*
 * Opening an image source for drawing: an in-memory image or draw buffer is read in place; a
 * compressed one or a file is decoded (through the image cache). Internal; GUI thread.
 */

#include "lv_draw_buf.h"

typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

/* An opened source: `buf` holds the pixels until lv_image_source_close(). */
struct lv_image_decoded_t {
    lv_draw_buf_t buf;
    void* cache_entry; /* what keeps decoded pixels alive, or NULL for a view */
};

lv_image_src_t lv_image_src_get_type(const void* src);
/* False when the source cannot be read (unknown, missing, corrupt). */
bool lv_image_source_open(const void* src, lv_image_decoded_t* out);
void lv_image_source_close(lv_image_decoded_t* dec);
