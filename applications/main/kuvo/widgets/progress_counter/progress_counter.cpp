/*
 * Draws a "done/total" count whose done number rolls up by one line. The constructor builds a row
 * of a clipped window and the total label; inside the window a column stacks the done value above
 * the previous one. progress_counter_set_values writes the texts, measures one line, places the
 * column so that the previous value shows, and starts an animation that slides it down to the done
 * value.
 */
#include "progress_counter_private.h"

#include <core/check.h>

namespace {

ProgressCounter* checked(ProgressCounter* counter) {
    vexo_check(counter != nullptr);
    return counter;
}

Label* white_label(Widget* parent) {
    Label* label = label_alloc(parent);
    label_set_font(label, PROGRESS_COUNTER_FONT);
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    return label;
}

void y_exec(void* var, int32_t y) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), y);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* counter = reinterpret_cast<ProgressCounter*>(obj);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);

    counter->roller = widget_alloc(&counter->base);
    widget_set_width(counter->roller, LV_SIZE_CONTENT);
    counter->roller_column = widget_alloc(counter->roller);
    lv_obj_t* column = &counter->roller_column->base;
    lv_obj_set_size(column, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_layout(column, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    // Aligning to the end keeps the units digits in one place: in a roll from 9 to 10 the 9 sits
    // right under the 0, next to the slash.
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    counter->done_label = white_label(counter->roller_column);
    counter->prev_label = white_label(counter->roller_column);
    counter->total_label = white_label(&counter->base);
}

} // namespace

extern "C" const lv_obj_class_t progress_counter_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-counter",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressCounter),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

ProgressCounter* progress_counter_alloc(Widget* parent) {
    return widget_create<ProgressCounter>(&progress_counter_class, parent);
}

void progress_counter_free(ProgressCounter* counter) {
    lv_obj_delete(&checked(counter)->base.base);
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    return &checked(counter)->base;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total) {
    checked(counter);
    label_set_text_fmt(counter->done_label, "%lu", static_cast<unsigned long>(done));
    label_set_text_fmt(counter->total_label, "/%lu", static_cast<unsigned long>(total));
    // A timer changed from elsewhere can report no cycle done: there is nothing to roll from.
    const bool rolls = done > 0;
    widget_set_visible(label_get_base(counter->prev_label), rolls);
    if (rolls) {
        label_set_text_fmt(counter->prev_label, "%lu", static_cast<unsigned long>(done - 1));
    }
    // The texts have just changed, so the label's height can be read only after a fresh layout
    // pass.
    lv_obj_update_layout(&counter->base.base);
    const int32_t line = lv_obj_get_height(&label_get_base(counter->total_label)->base);
    widget_set_height(counter->roller, line);

    lv_obj_t* column = &counter->roller_column->base;
    // A roll left from an earlier call would go on moving the column, even when this call shows 0
    // and returns early.
    lv_anim_delete(column, y_exec);
    // One line up puts the lower label, the previous value, in the window. With that label hidden
    // the column stays at 0 and shows the done value.
    lv_obj_set_y(column, rolls ? -line : 0);
    if (!rolls) {
        return;
    }
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, column);
    lv_anim_set_exec_cb(&anim, y_exec);
    lv_anim_set_values(&anim, -line, 0);
    lv_anim_set_delay(&anim, 500);
    // The column already stands at the start value, so nothing has to be applied while the delay
    // runs.
    lv_anim_set_early_apply(&anim, false);
    lv_anim_set_duration(&anim, 300);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_out);
    lv_anim_start(&anim);
}

} // extern "C"
