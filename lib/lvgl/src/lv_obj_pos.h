#pragma once

/*
 * Size, position and layout. Sizes and positions are style properties (the setters below set the
 * object's local style); the coordinates they give are computed when the layout is updated: by
 * the display's refresh, by lv_obj_update_layout(), and before scrolling into view. Positions are
 * relative to the parent's content area (inside its padding and border) and move with the
 * parent's scrolling; an alignment other than top-left places the object relative to that area,
 * offset by x and y. Children of a flex container are placed by the flex layout instead, unless
 * they are hidden, floating or ignore the layout.
 */

#include "lv_obj.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
/* Sets the width so that the content area (inside padding and border) is `w` wide. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
/* Sets the alignment and the offsets from it. */
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/*
 * Places the object once relative to `base` (NULL: the parent), inside it or, with the
 * LV_ALIGN_OUT_... values, beside it. The position is computed now from the current layout and
 * kept as the object's top-left position; it does not follow `base` later.
 */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
/* Position relative to the parent's content area, scrolling included. */
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);

/* Re-computes the object's content size after its own content changed (text, image). */
bool lv_obj_refresh_self_size(lv_obj_t* obj);
/* Brings the layout of the object's whole tree up to date now. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/* Whether the parent's layout places this object. */
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);

/*
 * Flex layout (LV_LAYOUT_FLEX). Items are placed along the main axis (the row or column) in child
 * order (reversed with LV_FLEX_REVERSE), separated by pad_column (rows) or pad_row (columns) and
 * their margins; with wrap a new track starts when the next item would not fit. main_place
 * spreads the items of a track; cross_place aligns each item within its track; track_place
 * spreads the tracks. Items with flex grow share the free main-axis space of their track (when
 * the container's main size is not content-sized) in proportion to their grow values, within
 * their minimum and maximum size. The space values spread what is left; a single item is
 * centred.
 */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

#ifdef __cplusplus
}
#endif
