#pragma once

/*
 * Images: an object showing an image source (a path for the file-system drivers, or an in-memory
 * lv_image_dsc_t that the caller keeps alive) in its image style (opacity, recolour). A
 * content-sized image takes the picture's size times its scale. Same thread and lock rules as
 * every object.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0, /* top left */
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_CENTER = 9,
    LV_IMAGE_ALIGN_STRETCH = 11, /* scaled to fill the object */
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/*
 * Shows `src` (NULL: nothing). A source that cannot be read is not kept: lv_image_get_src()
 * then gives NULL and nothing is drawn. A path is copied; an image descriptor is not.
 */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);
/* 256 is the picture's own size; 512 twice as large (nearest neighbour). */
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
/* Accepted for compatibility: scaling is always nearest neighbour. */
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
int32_t lv_image_get_src_width(lv_obj_t* obj);
int32_t lv_image_get_src_height(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
