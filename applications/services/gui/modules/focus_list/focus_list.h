#pragma once

/*
 * What the GUI's lists and the dialog share: a focus group that stops at both ends, items that
 * scroll into view at once when they gain the focus, focus passed on to an item's marked parts
 * so the theme can colour them, and the keys that move the focus (Up is next) and choose.
 *
 * GUI thread or under the GUI lock. A NULL argument stops the system.
 */

#include <input.h>

#include <lvgl.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A group without wrap-around for `list`, whose scrolls it makes instant. The caller deletes
 * the group (lv_group_delete) in the list's destructor. */
lv_group_t* focus_list_group_alloc(lv_obj_t* list);

/** Adds `item` to the group: it scrolls into view when focused, and the parts marked with
 * focus_list_follow_focus get and lose the focused state with it. */
void focus_list_add_item(lv_group_t* group, lv_obj_t* item);

/** Marks `part` (a descendant of an item) to share its item's focused state. */
void focus_list_follow_focus(lv_obj_t* part);

/** A label under `parent` without the theme's own text style, so it shows its item's colours in
 * every state (the theme styles plain labels as plain objects, in one colour). */
lv_obj_t* focus_list_label_create(lv_obj_t* parent);

typedef void (*FocusListChooseCallback)(lv_obj_t* focused, void* context);

/** The common keys: a Short Up focuses the next item, Down the previous one (nothing at the
 * ends), Ok and Start call `choose` with the focused item (not when none is). True for those four
 * keys as Short presses, false for everything else. */
bool focus_list_input(lv_group_t* group, const InputEvent* event, FocusListChooseCallback choose, void* context);

#ifdef __cplusplus
}
#endif
