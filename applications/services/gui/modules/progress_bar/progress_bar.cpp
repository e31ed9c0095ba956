/*
 * Builds a progress bar from two toolkit objects, a widget as the track and a child object as the
 * fill. Creating the widget runs the class constructor, which adds the fill and keeps its pointer
 * in the record. Setting a value only changes that child's width. The handle and the LVGL object
 * share one address, so the functions cast between them.
 */
#include "progress_bar.h"

#include <core/check.h>

// `base` has to stay the first member, because the constructor and progress_bar_alloc()
// reinterpret the LVGL object's address as this record.
struct ProgressBar {
    Widget base;
    lv_obj_t* bar;
};

namespace {

// Its own class only so that the themes can style the fill by name.
const lv_obj_class_t progress_bar_fill_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar-fill",
    .width_def = LV_PCT(0),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

void progress_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    ProgressBar* progress_bar = reinterpret_cast<ProgressBar*>(obj);
    // As a child of the track the fill is deleted along with it, so the class needs no destructor.
    progress_bar->bar = widget_create_object(&progress_bar_fill_class, obj);
}

ProgressBar* checked(ProgressBar* progress_bar) {
    vexo_check(progress_bar != nullptr);
    return progress_bar;
}

} // namespace

extern "C" const lv_obj_class_t progress_bar_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

ProgressBar* progress_bar_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&progress_bar_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    return reinterpret_cast<ProgressBar*>(obj);
}

void progress_bar_free(ProgressBar* progress_bar) {
    lv_obj_delete(&checked(progress_bar)->base.base);
}

Widget* progress_bar_get_base(ProgressBar* progress_bar) {
    return &checked(progress_bar)->base;
}

// The width is relative to the track, so the fill keeps its share when the bar is resized: 25 on a
// track 72 pixels wide inside gives 18 pixels.
void progress_bar_set_value(ProgressBar* progress_bar, int32_t percent) {
    lv_obj_set_width(checked(progress_bar)->bar, lv_pct(percent));
}

} // extern "C"
