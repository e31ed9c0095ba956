/*
 * Keeps a focusable list as LVGL objects: menu_add_item creates a row, whose constructor builds
 * the icons, labels and arrow, then fills it in and enters it in the menu's LVGL group. The group
 * holds both order and focus, so input, selection by position and the choice callback all work
 * through it. Input events reach focus_list_input, which is handed choose to run the focused row's
 * callback. Focus events on a row start or pause its animated icon.
 */
#include "menu_private.h"

#include <focus_list.h>

#include <core/check.h>
#include <core/string.h>

#include <cstring>

namespace {

void menu_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void menu_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void item_constructor(const lv_obj_class_t*, lv_obj_t* obj);

// Widget is the first member of Menu and begins with the LVGL object, so one address serves as
// Menu, Widget and lv_obj_t; the casts here depend on that order.
const lv_obj_class_t kMenuClass = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = menu_constructor,
    .destructor_cb = menu_destructor,
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Menu),
};

// Needs no destructor: LVGL deletes the row's children with it, and the caller's context is never
// freed here.
const lv_obj_class_t kItemClass = {
    .base_class = &lv_obj_class,
    .constructor_cb = item_constructor,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(MenuItem),
};

const lv_obj_class_t kIconClass = {
    .base_class = &lv_image_class,
    .name = "menu-icon",
    .instance_size = sizeof(lv_image_t),
};

// The player's own record and behaviour under the name the themes style it by.
const lv_obj_class_t kIconAnimatedClass = {
    .base_class = &anim_player_class,
    .name = "menu-icon-animated",
};

const lv_obj_class_t kSubLabelClass = {
    .base_class = &lv_label_class,
    .name = "menu-sublabel",
    .instance_size = sizeof(lv_label_t),
};

const lv_obj_class_t kArrowClass = {
    .base_class = &lv_label_class,
    .name = "menu-arrow",
    .instance_size = sizeof(lv_label_t),
};

// The cast needs each object in the group to be a MenuItem; menu_add_item puts in nothing else.
void choose(lv_obj_t* focused, void*) {
    auto* item = reinterpret_cast<MenuItem*>(focused);
    if (item->callback != nullptr) {
        item->callback(item->index, item->context);
    }
}

bool menu_input(Widget* widget, const InputEvent* event) {
    return focus_list_input(reinterpret_cast<Menu*>(widget)->group, event, choose, nullptr);
}

// The hidden flag doubles as the record of the icon's kind: the constructor hides the player and
// set_icon reveals it only for an ".anim" path.
bool is_animated(const MenuItem* item) {
    return !lv_obj_has_flag(reinterpret_cast<const lv_obj_t*>(item->icon_animated), LV_OBJ_FLAG_HIDDEN);
}

// The animated icon plays only while its item has the focus.
void item_focus_changed(lv_event_t* e) {
    auto* item = static_cast<MenuItem*>(lv_event_get_current_target(e));
    if (!is_animated(item)) {
        return;
    }
    if (lv_event_get_code(e) == LV_EVENT_FOCUSED) {
        anim_player_start(item->icon_animated);
    } else {
        anim_player_pause(item->icon_animated);
    }
}

void menu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* menu = reinterpret_cast<Menu*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    menu->group = focus_list_group_alloc(obj);
    menu->base.input_feed_callback = menu_input;
}

// The group is not a child of the menu, so it has to be deleted explicitly. LVGL deletes children
// before running the parent's destructor, so the rows are already gone.
void menu_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(reinterpret_cast<Menu*>(obj)->group);
}

void item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<MenuItem*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Creation order is the left-to-right order in the row; hidden children take no space in the
    // flex layout.
    item->icon = widget_create_object(&kIconClass, obj);
    focus_list_follow_focus(item->icon);
    lv_obj_t* animated = widget_create_object(&kIconAnimatedClass, obj);
    item->icon_animated = reinterpret_cast<AnimPlayer*>(animated);
    lv_obj_add_flag(animated, LV_OBJ_FLAG_HIDDEN);
    focus_list_follow_focus(animated);
    item->label = focus_list_label_create(obj);
    // Only the label grows, so it takes the width left over and pushes the sub-label and arrow to
    // the right edge.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = widget_create_object(&kSubLabelClass, obj);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_MODE_CLIP);
    lv_obj_add_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN);
    focus_list_follow_focus(item->sub_label);
    item->arrow = widget_create_object(&kArrowClass, obj);
    lv_label_set_text(item->arrow, ">");
    lv_obj_add_flag(item->arrow, LV_OBJ_FLAG_HIDDEN);
    focus_list_follow_focus(item->arrow);
    lv_obj_add_event_cb(obj, item_focus_changed, LV_EVENT_FOCUSED, nullptr);
    lv_obj_add_event_cb(obj, item_focus_changed, LV_EVENT_DEFOCUSED, nullptr);
}

bool ends_with(const char* text, const char* suffix) {
    const size_t length = std::strlen(text);
    const size_t suffix_length = std::strlen(suffix);
    // The length test must come first, or the unsigned subtraction would wrap for a short text.
    // For "/ext/a.anim", 11 - 5 compares from offset 6, which is ".anim". The match is
    // case-sensitive.
    return length >= suffix_length && std::strcmp(text + length - suffix_length, suffix) == 0;
}

void set_icon(MenuItem* item, const char* path) {
    lv_obj_t* animated = reinterpret_cast<lv_obj_t*>(item->icon_animated);
    if (ends_with(path, ".anim")) {
        lv_obj_add_flag(item->icon, LV_OBJ_FLAG_HIDDEN);
        lv_obj_remove_flag(animated, LV_OBJ_FLAG_HIDDEN);
        anim_player_set_source(item->icon_animated, path);
        // Loading starts the player; only the focused item's icon moves.
        if (!lv_obj_has_state(&item->base, LV_STATE_FOCUSED)) {
            anim_player_pause(item->icon_animated);
        }
        return;
    }
    // LVGL picks a file system by drive letter, so "/ext/a.png" becomes "C:/ext/a.png". The image
    // keeps its own copy of a file path, so the temporary string can be freed at once.
    VexoString* source = vexo_string_alloc_printf("C:%s", path);
    lv_image_set_src(item->icon, vexo_string_get_cstr(source));
    vexo_string_free(source);
}

Menu* checked(Menu* menu) {
    vexo_check(menu != nullptr);
    return menu;
}

} // namespace

extern "C" {

Menu* menu_alloc(Widget* parent) {
    vexo_check(parent != nullptr);
    return reinterpret_cast<Menu*>(widget_create_object(&kMenuClass, &parent->base));
}

void menu_free(Menu* menu) {
    lv_obj_delete(&checked(menu)->base.base);
}

Widget* menu_get_base(Menu* menu) {
    return &checked(menu)->base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    checked(menu);
    vexo_check(label != nullptr && icon_source != nullptr);
    auto* item = reinterpret_cast<MenuItem*>(widget_create_object(&kItemClass, &menu->base.base));
    lv_label_set_text(item->label, label);
    if (sub_label != nullptr) {
        lv_obj_remove_flag(item->arrow, LV_OBJ_FLAG_HIDDEN);
        if (sub_label[0] != '\0') {
            lv_label_set_text(item->sub_label, sub_label);
            lv_obj_remove_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN);
        }
    }
    // The caller's own value, handed back to the callback; it need not equal the row's position in
    // the group.
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Joining comes before set_icon, which reads the focused state to decide whether a loaded
    // animation keeps playing. A focus event sent on joining finds the player still hidden and
    // leaves it alone, as it has no source yet.
    focus_list_add_item(menu->group, &item->base);
    set_icon(item, icon_source);
}

uint32_t menu_get_selected_item_index(Menu* menu) {
    lv_group_t* group = checked(menu)->group;
    lv_obj_t* focused = lv_group_get_focused(group);
    const uint32_t count = lv_group_get_obj_count(group);
    for (uint32_t i = 0; i < count; ++i) {
        if (lv_group_get_obj_by_index(group, i) == focused) {
            return i;
        }
    }
    // With three items and no focus this gives 3, a position menu_set_selected_item_index refuses;
    // an empty menu gives 0.
    return count;
}

void menu_set_selected_item_index(Menu* menu, uint32_t position) {
    lv_group_t* group = checked(menu)->group;
    vexo_check(position < lv_group_get_obj_count(group));
    lv_obj_t* item = lv_group_get_obj_by_index(group, position);
    lv_group_focus_obj(item);
    if (lv_obj_get_scroll_snap_y(&menu->base.base) == LV_SCROLL_SNAP_NONE) {
        // The y of a row is relative to the menu's content and does not change with scrolling, so
        // it serves directly as the scroll offset.
        lv_obj_scroll_to_y(&menu->base.base, lv_obj_get_y(item), LV_ANIM_OFF);
    }
}

} // extern "C"
