#pragma once

/*
 * Events sent to objects and displays. An object's class handles an event first, then the
 * callbacks added with lv_obj_add_event_cb() in the order they were added; with
 * LV_OBJ_FLAG_EVENT_BUBBLE the event goes on to the parent. Callbacks run in the thread that
 * caused the event (the GUI thread, or one holding the lock).
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_EVENT_ALL = 0,

    /* Scrolling; SCROLL_BEGIN carries the scroll animation (lv_event_get_scroll_anim()), which
     * a callback may still change, or NULL when the scroll is not animated. */
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,

    LV_EVENT_VALUE_CHANGED,

    /* Object life: DELETE is sent to an object and to each of its descendants before they go. */
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED, /* to the parent; param: the child, or NULL when it was deleted */
    LV_EVENT_CHILD_CREATED, /* to the parent; param: the new child */
    LV_EVENT_CHILD_DELETED, /* to the parent */
    LV_EVENT_SIZE_CHANGED,  /* param: the old coordinates (lv_area_t*) */
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED, /* to a layout container after its layout placed the children */
    LV_EVENT_GET_SELF_SIZE,  /* param: lv_point_t* to raise to the object's own content size */

    /* Displays. */
    LV_EVENT_DRAW_MAIN,       /* param: the lv_layer_t to draw the object's own content into */
    LV_EVENT_INVALIDATE_AREA, /* param: the area (lv_area_t*) */
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY, /* after every refresh period of the display, drawn or not */
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,

    LV_EVENT_LAST,

    /* Or-ed into a callback's filter: run it before the class handles the event. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

/* The object or display the event was sent to. */
void* lv_event_get_target(lv_event_t* e);
/* The object or display whose callback runs now (differs from the target while bubbling). */
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
/* The user data given with the callback that runs now. */
void* lv_event_get_user_data(lv_event_t* e);
/* Keeps the event from going on to the parent. */
void lv_event_stop_bubbling(lv_event_t* e);
/* Keeps the remaining callbacks of this object from running. */
void lv_event_stop_processing(lv_event_t* e);

/* For LV_EVENT_SCROLL_BEGIN: the animation about to scroll, or NULL. */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
/* For LV_EVENT_GET_SELF_SIZE: the size to raise. */
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc);
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
