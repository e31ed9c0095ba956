#pragma once

/*
 * Size, position and layout of objects. Setters store style values and mark the layout stale;
 * the coordinates follow at the next layout update (the display's refresh or
 * lv_obj_update_layout()). Positions are relative to the parent's content area (inside padding
 * and border) and move with the parent's scrolling; percentages are of that area.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
/* Pixels, LV_PCT() or LV_SIZE_CONTENT. */
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
/* The size of the content area; padding and border are added. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
/* LV_LAYOUT_NONE or LV_LAYOUT_FLEX. */
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
/* Whether the parent's layout places the object. */
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/* Brings the layout of the object's whole tree up to date now. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Places the object against `base` (NULL: the parent) at once: the outside alignments put it
 * beside it. The alignment becomes top-left with the computed offsets. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
static inline void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
/* Position relative to the parent's content area (scrolling included). */
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
/* The x and y style values resolved against the alignment. */
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
/* The size of the object's own content (text, image): LV_EVENT_GET_SELF_SIZE. */
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
/* After the own content changed: re-lays out a content-sized object; true when it will. */
bool lv_obj_refresh_self_size(lv_obj_t* obj);
/* Sizes and places the object from its styles (the layout update calls these). */
bool lv_obj_refr_size(lv_obj_t* obj);
void lv_obj_refr_pos(lv_obj_t* obj);
/* Moves the object so its top-left corner is at x, y of the parent's content area. */
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y);
/* Moves the children by dx, dy (the floating ones too unless `ignore_floating`). */
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);
/* The width or height limited by the min and max style values. */
int32_t lv_clamp_width(int32_t width, int32_t min_width, int32_t max_width, int32_t ref_width);
int32_t lv_clamp_height(int32_t height, int32_t min_height, int32_t max_height, int32_t ref_height);

/* Flex layout. */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
/* Also turns the flex layout on. */
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

#ifdef __cplusplus
}
#endif
