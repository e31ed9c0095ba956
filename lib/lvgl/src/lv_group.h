#pragma once

/*
 * Focus groups: objects that take the focus in turn. The focused object has LV_STATE_FOCUSED
 * (with LV_STATE_EDITED while the group edits) and gets LV_EVENT_FOCUSED; the one losing the
 * focus gets LV_EVENT_DEFOCUSED. Moving the focus skips hidden objects (or ones with a hidden
 * ancestor) and disabled ones. Same thread rules as objects.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_GROUP_REFOCUS_POLICY_NEXT = 0,
    LV_GROUP_REFOCUS_POLICY_PREV = 1,
} lv_group_refocus_policy_t;

typedef void (*lv_group_focus_cb_t)(lv_group_t* group);
/* Called when next/prev finds no further object and wrapping is off. */
typedef void (*lv_group_edge_cb_t)(lv_group_t* group, bool next);

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
/* The group new objects of group-default classes join. */
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
/* Adds the object (leaving its previous group); the first object of a group gets the focus. */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_swap_obj(lv_obj_t* obj1, lv_obj_t* obj2);
/* Removes the object; a focused one hands the focus on first. */
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
/* Focuses the object in its group (and leaves edit mode). */
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
/* While frozen, the focus does not move. */
void lv_group_focus_freeze(lv_group_t* group, bool en);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
void lv_group_set_edge_cb(lv_group_t* group, lv_group_edge_cb_t edge_cb);
/* Where the focus goes when the focused object leaves the group. */
void lv_group_set_refocus_policy(lv_group_t* group, lv_group_refocus_policy_t policy);
void lv_group_set_editing(lv_group_t* group, bool edit);
/* Whether next after the last object goes to the first (and prev before the first to the last). */
void lv_group_set_wrap(lv_group_t* group, bool en);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t* group);
lv_group_edge_cb_t lv_group_get_edge_cb(const lv_group_t* group);
bool lv_group_get_editing(const lv_group_t* group);
bool lv_group_get_wrap(lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);
/* How many groups exist. */
uint32_t lv_group_get_count(void);
/* The index-th group, in creation order. */
lv_group_t* lv_group_by_index(uint32_t index);

#ifdef __cplusplus
}
#endif
