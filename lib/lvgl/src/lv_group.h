#pragma once

/*
 * Focus groups: an ordered set of objects of which at most one has the focus. The focused object
 * gets LV_STATE_FOCUSED (and LV_STATE_EDITED while the group edits) and LV_EVENT_FOCUSED, the one
 * losing it LV_EVENT_DEFOCUSED. Hidden objects and disabled ones (with a hidden ancestor, too)
 * are skipped when moving the focus. Same thread and lock rules as objects.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An empty group that wraps around; owned by the caller until lv_group_delete(). */
lv_group_t* lv_group_create(void);
/* Defocuses the focused object, removes every object from the group and frees it. */
void lv_group_delete(lv_group_t* group);

/* Appends the object (taking it out of any other group); the first object gets the focus. */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
/* Takes the object out of its group; a focused object hands the focus to the next one. */
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);

/* Focuses the object in its group. */
void lv_group_focus_obj(lv_obj_t* obj);
/* Moves the focus to the next (previous) focusable object; past the end it wraps around when the
 * group wraps, else the focus stays. */
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
/* While frozen, the focus does not move. */
void lv_group_focus_freeze(lv_group_t* group, bool en);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);

void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(const lv_group_t* group);
/* Editing mode: the focused object gets LV_STATE_EDITED. */
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);

uint32_t lv_group_get_obj_count(const lv_group_t* group);
/* The object at `index` in the group's order, or NULL. */
lv_obj_t* lv_group_get_obj_by_index(const lv_group_t* group, uint32_t index);

#ifdef __cplusplus
}
#endif
