#pragma once

/*
 * What the renderer and the widget classes share: filling draw descriptors from an object's
 * styles. GUI thread (lock held).
 */

#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The background, gradient, border and radius of `part` of the object, as its styles give them. */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
