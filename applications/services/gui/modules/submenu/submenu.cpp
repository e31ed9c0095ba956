/*
 * Builds a scrolling list of labelled rows on LVGL's flex layout and focus groups. The constructor
 * gives the list a group and hooks up its input callback; adding an item creates a row, fills in
 * its record and enters it into that group. Input passes the group and choose() to the focus list
 * helper, and choose() runs the callback stored in the focused row. LVGL objects are cast to the
 * records that begin with them, so `base` must stay first in both.
 */
#include "submenu_private.h"

#include <focus_list.h>

#include <core/check.h>

namespace {

// Declared ahead because the class tables below name these functions, while item_constructor() in
// turn uses one of the tables.
void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void submenu_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void item_constructor(const lv_obj_class_t*, lv_obj_t* obj);

const lv_obj_class_t kSubmenuClass = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = submenu_destructor,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Submenu),
};

// Rows derive from the plain LVGL object, not from Widget, so they have no input callback of their
// own; keys reach them through the list.
const lv_obj_class_t kItemClass = {
    .base_class = &lv_obj_class,
    .constructor_cb = item_constructor,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(SubmenuItem),
};

const lv_obj_class_t kCursorClass = {
    .base_class = &lv_label_class,
    .name = "submenu-cursor",
    .instance_size = sizeof(lv_label_t),
};

// The cast relies on the group holding nothing but rows made by submenu_add_item().
void choose(lv_obj_t* focused, void*) {
    auto* item = reinterpret_cast<SubmenuItem*>(focused);
    if (item->callback != nullptr) {
        item->callback(item->index, item->context);
    }
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    // The result tells the caller whether the key was consumed; a long press, for one, is not.
    return focus_list_input(reinterpret_cast<Submenu*>(widget)->group, event, choose, nullptr);
}

void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* submenu = reinterpret_cast<Submenu*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    submenu->group = focus_list_group_alloc(obj);
    submenu->base.input_feed_callback = submenu_input;
}

void submenu_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The group is not part of the object tree, so deleting the list would leave it behind.
    lv_group_delete(reinterpret_cast<Submenu*>(obj)->group);
}

void item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<SubmenuItem*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Without this a row would be a scroll container of its own inside the scrolling list.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    item->cursor = widget_create_object(&kCursorClass, obj);
    lv_label_set_text(item->cursor, "\xE2\x96\xB6");
    // Focus goes to the row, not to its children, so the cursor has to be given the row's focused
    // state to be styled by it.
    focus_list_follow_focus(item->cursor);
    item->label = focus_list_label_create(obj);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_CLIP);
    // The label takes the width the cursor leaves, and text longer than that is clipped there.
    lv_obj_set_flex_grow(item->label, 1);
}

Submenu* checked(Submenu* submenu) {
    vexo_check(submenu != nullptr);
    return submenu;
}

} // namespace

extern "C" {

Submenu* submenu_alloc(Widget* parent) {
    vexo_check(parent != nullptr);
    return reinterpret_cast<Submenu*>(widget_create_object(&kSubmenuClass, &parent->base));
}

void submenu_free(Submenu* submenu) {
    lv_obj_delete(&checked(submenu)->base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &checked(submenu)->base;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context) {
    vexo_check(submenu != nullptr && label != nullptr);
    auto* item = reinterpret_cast<SubmenuItem*>(widget_create_object(&kItemClass, &submenu->base.base));
    lv_label_set_text(item->label, label);
    item->index = index;
    item->callback = callback;
    item->context = context;
    // The row joins the group last, with its record complete. Rows join in the order they are
    // created, so focus order and screen order agree.
    focus_list_add_item(submenu->group, &item->base);
}

// Searches in group order, so with duplicate index values the earliest item wins. With values 30,
// 10, 20, asking for 20 focuses the third row. No item callback is called.
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    lv_group_t* group = checked(submenu)->group;
    const uint32_t count = lv_group_get_obj_count(group);
    for (uint32_t i = 0; i < count; ++i) {
        lv_obj_t* obj = lv_group_get_obj_by_index(group, i);
        if (reinterpret_cast<SubmenuItem*>(obj)->index == index) {
            lv_group_focus_obj(obj);
            // Without animation the scroll position is final when the call returns, with no timer
            // needed to finish it.
            lv_obj_scroll_to_view(obj, LV_ANIM_OFF);
            return;
        }
    }
}

} // extern "C"
