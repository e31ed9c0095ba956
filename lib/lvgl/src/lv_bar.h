#pragma once

/*
 * Bars: an object whose indicator part (LV_PART_INDICATOR styles) fills the share of its content
 * area that the value takes of the range; horizontal when wider than high, else filling upwards.
 * Same thread and lock rules as every object.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
/* The value is kept within the range; `anim` is accepted and the value set at once. */
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
/* A range with min > max is swapped; the value is brought into the new range. */
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
