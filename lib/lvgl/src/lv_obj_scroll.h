#pragma once

/*
 * Scrolling. A scrollable object shifts its (non-floating) children by its scroll offset: with
 * scroll_y = 10 the content is moved 10 px up. lv_obj_scroll_by() moves the content by the given
 * amounts (negative y shows what is below); with LV_ANIM_ON the move is an animation that
 * LV_EVENT_SCROLL_BEGIN receives before it starts, so a callback can still change its duration.
 * Animated scrolls finish in lv_timer_handler().
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_SCROLLBAR_MODE_OFF,    /* never shown */
    LV_SCROLLBAR_MODE_ON,     /* always shown */
    LV_SCROLLBAR_MODE_ACTIVE, /* while the object scrolls */
    LV_SCROLLBAR_MODE_AUTO,   /* when the content is larger than the object */
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
/* The directions in which it may be scrolled into view and snapped. */
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
/* Where scrolling a snappable child into view puts it: at the start, the end or the centre. */
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* Pixels the content extends past each edge of the content area (how far it may scroll that
 * way); may be negative. */
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Like lv_obj_scroll_by(), but never beyond the content. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Scrolls so that the scroll offset becomes (x, y). */
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
/* Scrolls the parent so that the object is inside its content area (or where its snapping puts
 * it). */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* The same for every scrollable ancestor, so the object becomes visible on screen. */
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* Whether a scroll animation of the object runs. */
bool lv_obj_is_scrolling(const lv_obj_t* obj);
/* Scrolls so that the snappable child nearest to the snap position takes it. */
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en);
/*
 * Where the scroll bars go now (empty areas, x2 < x1, when not shown): at the right and bottom
 * edge inside the scrollbar part's padding, as thick as the scrollbar part's width, sized and
 * placed in proportion to the visible share of the content. The renderer draws them.
 */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);

#ifdef __cplusplus
}
#endif
