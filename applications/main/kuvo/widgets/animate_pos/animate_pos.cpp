/*
 * Slides a widget with a single LVGL animation of its y, which LVGL copies when it starts.
 */
#include "animate_pos.h"

#include <core/check.h>

namespace {

void set_y(void* obj, int32_t y) {
    lv_obj_set_y(static_cast<lv_obj_t*>(obj), y);
}

} // namespace

extern "C" void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t time_ms) {
    vexo_check(widget != nullptr);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, &widget->base);
    lv_anim_set_exec_cb(&anim, set_y);
    lv_anim_set_values(&anim, from, to);
    lv_anim_set_duration(&anim, time_ms);
    lv_anim_set_delay(&anim, 10);
    // Control points past 1024 carry the row beyond its place before it settles.
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    // 1024 is the full distance, so 2560 is 2.5 times it; the curve peaks near 1.5 times the
    // distance.
    lv_anim_set_bezier3_param(&anim, 512, 0, 512, 2560);
    lv_anim_start(&anim);
}
