#pragma once

/*
 * Objects: a tree per display (screens and layers are the roots). Each object is an instance of
 * a class; a class names its base class, and creating an object runs the constructors from the
 * base class down, deleting it runs the destructors from its own class up. The tree belongs to
 * the thread that runs lv_timer_handler(); other threads hold lv_lock() around every call.
 */

#include "lv_area.h"
#include "lv_event.h"
#include "lv_style.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lv_obj_flag_t;

enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),            /* not drawn, not laid out, gets no focus */
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),        /* its children may be scrolled (set by default) */
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),  /* scroll it into view when it gets the focus */
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),        /* a parent with scroll snapping aligns it (default) */
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),     /* events go on to the parent */
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),    /* the parent's layout leaves it where it is */
    LV_OBJ_FLAG_FLOATING = (1L << 18),         /* ignores the layout and the parent's scrolling */
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20), /* children are not clipped to it */
    LV_OBJ_FLAG_EVENT_TRICKLE = (1L << 21),
    LV_OBJ_FLAG_STATE_TRICKLE = (1L << 22),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = LV_OBJ_FLAG_LAYOUT_1, /* starts a new flex track */
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};

typedef uint16_t lv_state_t;
typedef uint32_t lv_part_t;

/* States and parts share one enumeration so that they can be or-ed together. */
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF, /* in a selector: every state */

    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000, /* the filled part of a bar */
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000, /* in a selector: every part */
};

/* A part or-ed with a state: which styles apply to what. */
typedef uint32_t lv_style_selector_t;

/* Class settings that descendants inherit when they leave them 0. */
typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE, /* the theme styles the class for itself only */
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,  /* the theme styles it as its base class first */
} lv_obj_class_theme_inheritable_t;

/* The base class of every object. */
extern const lv_obj_class_t lv_obj_class;

/* A plain object under `parent`, or a new screen of the default display when NULL. */
lv_obj_t* lv_obj_create(lv_obj_t* parent);

/* Allocates an object of `class_p` under `parent` (a screen when NULL) without constructing it;
 * lv_obj_class_init_obj() must follow. Used by creation functions of classes. */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
/* Applies the theme, runs the constructors from the base class down and tells the parent. */
void lv_obj_class_init_obj(lv_obj_t* obj);
/* Passes an event on to the base class of `class_p`; LV_RESULT_INVALID when the object was
 * deleted meanwhile. Class event callbacks call it first. */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
bool lv_obj_is_editable(lv_obj_t* obj);
bool lv_obj_is_group_def(lv_obj_t* obj);

/*
 * Deletes the object: LV_EVENT_DELETE goes to it and then to every descendant, each object's
 * destructors run once from its own class up, its animations stop and it leaves its focus
 * group; the parent gets CHILD_CHANGED and CHILD_DELETED. Allowed from the object's own callbacks.
 */
void lv_obj_delete(lv_obj_t* obj);
/* Deletes every child. */
void lv_obj_clean(lv_obj_t* obj);
/* Deletes the object from the next timer run after `delay_ms`. */
void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms);
/* An animation completed callback that deletes the animation's variable (an object). */
void lv_obj_delete_anim_completed_cb(lv_anim_t* a);
/* Deletes the object from the next timer run. */
void lv_obj_delete_async(lv_obj_t* obj);

/* Moves the object under another parent, as its last child, keeping its position settings. */
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
/* Moves the object to `index` among its siblings (negative: from the end). */
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
static inline void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }
static inline void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }
/* The root of the object's tree: a screen or a layer. */
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
/* NULL for a screen or layer. */
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
/* Children in order; a negative index counts from the end (-1: the last). NULL when out of range. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
/* The idx-th child of class `class_p` (negative: from the end). */
lv_obj_t* lv_obj_get_child_by_type(const lv_obj_t* obj, int32_t idx, const lv_obj_class_t* class_p);
/* The sibling `idx` places from the object (negative: before it). */
lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
uint32_t lv_obj_get_child_count_by_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* The object's index among its parent's children; -1 for a root. */
int32_t lv_obj_get_index(const lv_obj_t* obj);
int32_t lv_obj_get_index_by_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_set_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
static inline void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) { lv_obj_set_flag(obj, f, v); }
/* Whether every flag of `f` is set. */
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
/* Whether one flag of `f` is set. */
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);

/* States select styles; changing them restyles the object. */
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
/* Whether every state of `state` is set. */
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
/* Whether the object's class is `class_p` itself. */
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* Whether the object's class is `class_p` or derives from it. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* Whether `obj` is an existing object of some display. */
bool lv_obj_is_valid(const lv_obj_t* obj);

/*
 * Adds a callback for events whose code equals `filter` (LV_EVENT_ALL: every event; or-ed with
 * LV_EVENT_PREPROCESS: before the class). The returned descriptor lives until it is removed or
 * the object is deleted.
 */
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
/* Removes the first callback `event_cb`; allowed while events are being sent. */
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
/* Removes every callback `event_cb` (NULL: any) added with `user_data`; returns how many. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);
/* LV_RESULT_INVALID when the object was deleted while handling the event. */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);

/* Marks the object's area (with what it draws outside it) for redrawing on its display. */
void lv_obj_invalidate(const lv_obj_t* obj);
/* Marks a part of the object's area (absolute coordinates) for redrawing. */
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
/* Clips `area` to what of it shows of the object on screen; false when nothing does. */
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);
/* Whether some of the object is on screen: not hidden, not clipped away by its ancestors, and on
 * a screen or layer that its display shows. */
bool lv_obj_is_visible(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
