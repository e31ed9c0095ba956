#pragma once

/*
 * What objects draw: the draw descriptors of a part filled from the object's styles (its
 * opacity and its ancestors' included), for classes that draw their own content in
 * LV_EVENT_DRAW_MAIN. Same thread and lock rules as objects.
 */

#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_COVER_RES_COVER = 0,
    LV_COVER_RES_NOT_COVER = 1,
    LV_COVER_RES_MASKED = 2,
} lv_cover_res_t;

/* The parameter of LV_EVENT_COVER_CHECK: whether the object covers `area` opaquely. */
typedef struct {
    lv_cover_res_t res;
    const lv_area_t* area;
} lv_cover_check_info_t;

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc);
/* What the part draws outside the object's coordinates. */
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t* obj, lv_part_t part);
/* For LV_EVENT_REFR_EXT_DRAW_SIZE: raises the size to at least `size`. */
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size);
/* For LV_EVENT_COVER_CHECK. */
void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res);

#ifdef __cplusplus
}
#endif
