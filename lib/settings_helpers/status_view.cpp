// StatusView: the icon container holds a picture and an animation player, one of them shown.

#include "status_view_private.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG "StatusView"

namespace {

// Builds a class that is an ordinary LVGL label under its own name. The instance size must be that
// of lv_label_t, because the base class's constructor writes its fields into the same memory.
constexpr lv_obj_class_t label_class(const char* name) {
    return {
        .base_class = &lv_label_class,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_SIZE_CONTENT,
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = sizeof(lv_label_t),
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    };
}

const lv_obj_class_t header_class = label_class("status-view-header");
const lv_obj_class_t additional_text_class = label_class("status-view-additional-text");

const lv_obj_class_t icon_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "status-view-icon",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The length test comes first because a shorter text would put the comparison before its start.
// For "a.anim" the lengths are 6 and 5, so the comparison begins at offset 1. Case matters:
// ".ANIM" does not match.
bool ends_with(const char* text, const char* suffix) {
    const size_t length = std::strlen(text);
    const size_t suffix_length = std::strlen(suffix);
    return length >= suffix_length && std::strcmp(text + length - suffix_length, suffix) == 0;
}

// LVGL calls this while creating the object. The cast relies on the widget base being at the very
// start of StatusView. Children are created in the order icon, header, additional text, which is
// also their order in the parent.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<StatusView*>(obj);
    view->icon_cont = widget_create<Widget>(&icon_class, &view->base);
    view->icon_static = image_alloc(view->icon_cont);
    view->icon_animated = anim_player_alloc(view->icon_cont);
    // Both stay hidden until status_view_set_icon picks one, so a new view shows no icon.
    widget_set_visible(image_get_base(view->icon_static), false);
    widget_set_visible(anim_player_get_base(view->icon_animated), false);
    view->header = widget_create_object(&header_class, obj);
    // A new LVGL label carries a default text, so it is emptied until the caller sets one.
    lv_label_set_text(view->header, "");
    view->additional_text = widget_create_object(&additional_text_class, obj);
    lv_label_set_text(view->additional_text, "");
}

} // namespace

// The instance size makes LVGL reserve room for the fields behind the base widget. No destructor
// is needed for the child objects, since LVGL deletes children with their parent.
const lv_obj_class_t status_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-status-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(StatusView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

// No lock is taken in this or the other calls, and LVGL is not thread-safe: use them in the GUI
// thread or under the GUI lock.
StatusView* status_view_alloc(Widget* parent) {
    return widget_create<StatusView>(&status_view_class, parent);
}

void status_view_free(StatusView* view) {
    vexo_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

Widget* status_view_get_base(StatusView* view) {
    vexo_check(view != nullptr);
    return &view->base;
}

void status_view_set_icon(StatusView* view, const char* path) {
    vexo_check(view != nullptr && path != nullptr);
    Widget* still = image_get_base(view->icon_static);
    Widget* animated = anim_player_get_base(view->icon_animated);
    // The file name alone decides: a path ending in ".anim" goes to the player, and everything
    // else is treated as a still picture. Each branch hides the other widget before showing its
    // own, so the two are never visible together.
    if (ends_with(path, ".anim")) {
        widget_set_visible(still, false);
        // The player loops the file's "default" section from the start.
        if (!anim_player_set_source(view->icon_animated, path)) {
            VEXO_LOG_E(TAG, "cannot play \"%s\"", path);
        }
        anim_player_start(view->icon_animated);
        widget_set_visible(animated, true);
        return;
    }
    widget_set_visible(animated, false);
    // The player keeps running while hidden unless it is paused.
    anim_player_pause(view->icon_animated);
    image_set_source_no_cache(view->icon_static, path);
    widget_set_visible(still, true);
}

void status_view_set_header(StatusView* view, const char* text) {
    vexo_check(view != nullptr && text != nullptr);
    // LVGL copies the text into the label, so the caller's buffer may be reused or freed
    // afterwards.
    lv_label_set_text(view->header, text);
}

void status_view_set_additional_text(StatusView* view, const char* text) {
    vexo_check(view != nullptr && text != nullptr);
    lv_label_set_text(view->additional_text, text);
}

} // extern "C"
