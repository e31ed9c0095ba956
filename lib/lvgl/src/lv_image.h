#pragma once

/*
 * Images: an object showing an image source (an lv_image_dsc_t, an lv_draw_buf_t or a path),
 * sized to the picture unless given a size, placed in it by the inner alignment and scaled.
 * Same thread and lock rules as every object.
 */

#include "lv_image_decoder.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0, /* top left */
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,
    LV_IMAGE_ALIGN_STRETCH, /* scaled to fill the object */
    LV_IMAGE_ALIGN_TILE,
    LV_IMAGE_ALIGN_CONTAIN,
    LV_IMAGE_ALIGN_COVER,
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/* A source whose header cannot be read leaves the image as it was. Paths are copied. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
void lv_image_set_offset_x(lv_obj_t* obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t* obj, int32_t y);
/* 256 = 1:1, 512 twice as large. */
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_scale_x(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_scale_y(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
/* The point scaling keeps in place, relative to the picture's top-left corner (LV_PCT of its size too). */
void lv_image_set_pivot(lv_obj_t* obj, int32_t x, int32_t y);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
const void* lv_image_get_src(lv_obj_t* obj);
int32_t lv_image_get_offset_x(lv_obj_t* obj);
int32_t lv_image_get_offset_y(lv_obj_t* obj);
int32_t lv_image_get_scale(lv_obj_t* obj);
int32_t lv_image_get_scale_x(lv_obj_t* obj);
int32_t lv_image_get_scale_y(lv_obj_t* obj);
int32_t lv_image_get_src_width(lv_obj_t* obj);
int32_t lv_image_get_src_height(lv_obj_t* obj);
bool lv_image_get_antialias(lv_obj_t* obj);
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
