#pragma once

/*
 * Events sent to objects and displays. For an object: its preprocess callbacks, then its class's
 * event callback, then its other callbacks in the order they were added; then, unless stopped, the
 * parent (with LV_OBJ_FLAG_EVENT_BUBBLE; CHILD_CREATED and CHILD_DELETED always go on). Callbacks
 * run in the thread that caused the event (the GUI thread, or one holding the lock).
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_EVENT_ALL = 0,

    /* Input devices (the firmware feeds keys to its widgets itself; these are never sent). */
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_SINGLE_CLICKED,
    LV_EVENT_DOUBLE_CLICKED,
    LV_EVENT_TRIPLE_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    /* Scrolling; SCROLL_BEGIN carries the scroll animation (lv_event_get_scroll_anim()), which a
     * callback may still change, or NULL when the scroll is not animated. */
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,

    /* Drawing. */
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN, /* lv_event_get_layer(): the layer to draw the object's own content into */
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,

    /* Special events. */
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,

    /* Object life. */
    LV_EVENT_STATE_CHANGED,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,        /* sent to an object and then to each of its descendants */
    LV_EVENT_CHILD_CHANGED, /* to the parent; param: the child, or NULL when it was deleted */
    LV_EVENT_CHILD_CREATED, /* to the parent; param: the new child */
    LV_EVENT_CHILD_DELETED, /* to the parent */
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,   /* param: the old coordinates (lv_area_t*) */
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED, /* to a layout container after its layout placed the children */
    LV_EVENT_GET_SELF_SIZE,  /* param: lv_point_t* to raise to the object's own content size */

    /* Displays. */
    LV_EVENT_INVALIDATE_AREA, /* param: the area (lv_area_t*) */
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_UPDATE_LAYOUT_COMPLETED,
    LV_EVENT_VSYNC,

    LV_EVENT_LAST,

    /* Or-ed into a callback's filter: run it before the class handles the event. */
    LV_EVENT_PREPROCESS = 0x8000,
    LV_EVENT_MARKED_DELETING = 0x10000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

/* The object or display the event was sent to. */
void* lv_event_get_target(lv_event_t* e);
/* The object or display whose callbacks run now (differs from the target while bubbling). */
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
/* The user data given with the callback that runs now. */
void* lv_event_get_user_data(lv_event_t* e);
/* Keeps the event from going on to the parent. */
void lv_event_stop_bubbling(lv_event_t* e);
/* Keeps the remaining callbacks from running, and the event from going on. */
void lv_event_stop_processing(lv_event_t* e);

/* For LV_EVENT_SCROLL_BEGIN: the animation about to scroll, or NULL. */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
/* For LV_EVENT_GET_SELF_SIZE: the size to raise. */
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);
/* For the drawing events: the layer to draw into. */
lv_layer_t* lv_event_get_layer(lv_event_t* e);
/* For LV_EVENT_INVALIDATE_AREA: the area, which callbacks may change. */
lv_area_t* lv_event_get_invalidated_area(lv_event_t* e);
/* For LV_EVENT_SIZE_CHANGED: the coordinates before the change. */
const lv_area_t* lv_event_get_old_size(lv_event_t* e);

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc);
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc);
/* The code's name ("LV_EVENT_CLICKED"), or "unknown". */
const char* lv_event_code_get_name(lv_event_code_t code);

#ifdef __cplusplus
}
#endif
