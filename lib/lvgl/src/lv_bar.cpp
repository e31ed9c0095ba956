// Bars: the indicator drawn over the background for the value's share of the range.

#include "lv_bar.h"

#include "lv_draw_sw.h"
#include "lv_obj_draw.h"

namespace {

lv_bar_t* as_bar(const lv_obj_t* obj) { return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj)); }

void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    lv_bar_t* b = as_bar(obj);
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    int32_t range = b->max_value - b->min_value;
    int32_t share = b->cur_value - b->min_value;
    int32_t w = lv_area_get_width(&area), h = lv_area_get_height(&area);
    if(range <= 0 || share <= 0 || w <= 0 || h <= 0) return;
    if(lv_obj_get_width(obj) >= lv_obj_get_height(obj)) {
        area.x2 = area.x1 + static_cast<int32_t>(static_cast<int64_t>(w) * share / range) - 1;
    }
    else {
        area.y1 = area.y2 - static_cast<int32_t>(static_cast<int64_t>(h) * share / range) + 1;
    }
    if(area.x2 < area.x1 || area.y2 < area.y1) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(layer, &dsc, &area);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        draw_indicator(static_cast<lv_obj_t*>(lv_event_get_current_target(e)), static_cast<lv_layer_t*>(lv_event_get_param(e)));
    }
}

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* b = as_bar(obj);
    b->min_value = 0;
    b->max_value = 100;
    b->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

}  // namespace

const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t) {
    lv_bar_t* b = as_bar(obj);
    value = std::clamp(value, b->min_value, b->max_value);
    if(value == b->cur_value) return;
    b->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* b = as_bar(obj);
    if(min > max) std::swap(min, max);
    b->min_value = min;
    b->max_value = max;
    b->cur_value = std::clamp(b->cur_value, min, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return as_bar(obj)->cur_value; }
int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return as_bar(obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return as_bar(obj)->max_value; }
