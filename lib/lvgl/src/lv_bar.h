#pragma once

/*
 * Bars: a background and an indicator (LV_PART_INDICATOR) whose length shows a value within a
 * range; horizontal when wider than high. With LV_ANIM_ON and a non-zero anim_duration style the
 * indicator moves to a new value over that time. Same thread and lock rules as every object.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
/* The value is clamped to the range. */
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
void lv_bar_set_min_value(lv_obj_t* obj, int32_t min);
void lv_bar_set_max_value(lv_obj_t* obj, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
