// AnimMenu: the items of a menu as sections of one animation file, with a transition section
// played between neighbours.

#include "anim_menu_private.h"

#include <core/check.h>

#include <cstdio>

namespace {

// Turns short key presses into section changes of the player that the menu is built on. The
// constructor hooks up the input callback, and loading a source sets the item count and selects
// item 0. From then on Up and Down move the index, while Ok and Start hand it to the menu's
// callback. A changed index selects the step's transition and then the item that loops after it.
AnimMenu* as_menu(Widget* widget) {
    return reinterpret_cast<AnimMenu*>(widget);
}

void show_item(AnimMenu* menu, size_t previous, size_t current) {
    AnimPlayer* player = &menu->base;
    char name[64];
    std::snprintf(name, sizeof(name), "transition-%zu-to-%zu", previous, current);
    // The transition plays once, and the item selected after it with FinishCurrent waits for its
    // end: a step from 0 to 1 selects transition-0-to-1, then item-1 as a loop.
    const bool transition = anim_player_set_section(player, AnimFilePlayFlagNone, name);
    std::snprintf(name, sizeof(name), "item-%zu", current);
    // Without its transition the menu still shows the item it reports, rather than leaving the
    // previous item playing under a new index.
    anim_player_set_section(player,
                            transition ? static_cast<AnimFilePlayFlag>(AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop)
                                       : AnimFilePlayFlagLoop,
                            name);
}

bool on_input(Widget* widget, const InputEvent* event) {
    AnimMenu* menu = as_menu(widget);
    if (event->type != InputTypeShort) {
        return false;
    }
    const size_t previous = menu->current_idx;
    switch (event->key) {
    case InputKeyUp:
        // Adding to the index keeps this right for a count of 0, where count - 1 would wrap to a
        // huge size_t.
        if (menu->current_idx + 1 < menu->option_count) {
            menu->current_idx++;
        }
        break;
    case InputKeyDown:
        if (menu->current_idx > 0) {
            menu->current_idx--;
        }
        break;
    case InputKeyOk:
    case InputKeyStart:
        if (menu->callback != nullptr) {
            menu->callback(menu->current_idx, menu->context);
        }
        return true;
    default:
        return false;
    }
    // At either end the index stays put, so the key is consumed without restarting the item on
    // screen.
    if (menu->current_idx != previous) {
        show_item(menu, previous, menu->current_idx);
    }
    return true;
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    widget_set_input_feed_callback(reinterpret_cast<Widget*>(obj), on_input);
}

} // namespace

const lv_obj_class_t anim_menu_class = {
    .base_class = &anim_player_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-menu",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimMenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimMenu* anim_menu_alloc(Widget* parent) {
    return widget_create<AnimMenu>(&anim_menu_class, parent);
}

void anim_menu_free(AnimMenu* menu) {
    vexo_check(menu != nullptr);
    lv_obj_delete(&menu->base.base.base);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    vexo_check(menu != nullptr);
    return &menu->base.base;
}

void anim_menu_set_source(AnimMenu* menu, const char* path, size_t options) {
    vexo_check(menu != nullptr && path != nullptr && options > 0);
    // True also when this path is already playing, so the menu then goes back to item 0. A fresh
    // load has selected "default"; item-0 replaces it before a tick can run.
    if (anim_player_set_source(&menu->base, path)) {
        menu->option_count = options;
        menu->current_idx = 0;
        anim_player_set_section(&menu->base, AnimFilePlayFlagLoop, "item-0");
    }
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    vexo_check(menu != nullptr);
    menu->callback = callback;
    menu->context = context;
}
