#pragma once

// The toolkit class of a whole-display settings view: a widget that fills its parent, takes no
// theme of its own and holds `View` as its instance.

#include <widget.h>

template <typename View>
constexpr lv_obj_class_t settings_view_class(const char* name,
                                             void (*constructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr) {
    return {
        .base_class = &widget_lvgl_class,
        .constructor_cb = constructor,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_PCT(100),
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = sizeof(View),
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}
