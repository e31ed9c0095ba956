#pragma once

/*
 * Scrolling: an object's children can be scrolled when it has LV_OBJ_FLAG_SCROLLABLE. Animated
 * scrolls use ease-out over 200 to 400 ms; LV_EVENT_SCROLL_BEGIN goes out before one starts
 * (with the animation, which a callback may still change) and LV_EVENT_SCROLL_END when it ends
 * or is replaced.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
/* How far the content is scrolled: positive shows what is right of / below the start. */
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* How far the content can still be scrolled in each direction. */
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
/* Where a running scroll animation will end, else the current position. */
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end);
/* Moves the content by dx, dy (negative dy shows what is below). */
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* The same, never before the start or past the end of the content. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
/* Scrolls the parent so that the object lies in its content area (as its snapping says). */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* The same through every scrollable ancestor. */
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* Whether a scroll animation of the object runs. */
bool lv_obj_is_scrolling(const lv_obj_t* obj);
/* Scrolls so that the snapping holds again. */
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* Where the scroll bars are drawn (empty areas when not shown). */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);
void lv_obj_scrollbar_invalidate(lv_obj_t* obj);
/* Moves the content back within its bounds after a size change. */
void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en);

#ifdef __cplusplus
}
#endif
