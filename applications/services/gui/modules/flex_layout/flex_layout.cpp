/*
 * Builds a flex container whose direction is set at allocation and which sizes its children
 * through the toolkit's events. The class table hooks flex_layout_event into the object, so a
 * child created under the layout is stretched at once, whichever call created it. The flow is kept
 * in the object's style alone: the event handler and the spacing setter both read it from there
 * through is_column.
 */
#include "flex_layout.h"

#include <core/check.h>

struct FlexLayout {
    Widget base;
};

namespace {

lv_obj_t* obj_of(FlexLayout* flex_layout) {
    vexo_check(flex_layout != nullptr);
    return &flex_layout->base.base;
}

bool is_column(const lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) != 0;
}

lv_flex_align_t flex_align(FlexLayoutAlign align) {
    // Admits 0 to 5; a negative value becomes huge as unsigned and fails too.
    vexo_check(static_cast<uint32_t>(align) <= FlexLayoutAlignSpaceBetween);
    return static_cast<lv_flex_align_t>(align);
}

// Declared ahead because the class table names the handler and the handler names the class table.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e);

} // namespace

extern "C" const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

// A new child spans the layout across its flow.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    // The base class goes first; a result other than OK means the object may be gone, so nothing
    // below may touch it then.
    if (lv_obj_event_base(&flex_layout_lvgl_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if (child == nullptr || lv_obj_get_parent(child) != obj) return;
    if (is_column(obj)) {
        // Set once, at creation: a width the caller gives the child later replaces it, as a height
        // does in a row.
        lv_obj_set_width(child, lv_pct(100));
    } else {
        lv_obj_set_height(child, lv_pct(100));
    }
}

} // namespace

extern "C" {

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vexo_check(static_cast<uint32_t>(type) < FlexLayoutTypeMax);
    lv_obj_t* obj = widget_create_object(&flex_layout_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    // Comes before the handle is returned, so the first child the caller adds already finds its
    // flow.
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* flex_layout) {
    lv_obj_delete(obj_of(flex_layout));
}

Widget* flex_layout_get_base(FlexLayout* flex_layout) {
    obj_of(flex_layout);
    return &flex_layout->base;
}

void flex_layout_set_spacing(FlexLayout* flex_layout, int32_t spacing) {
    lv_obj_t* obj = obj_of(flex_layout);
    if (is_column(obj)) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* flex_layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track) {
    lv_obj_t* obj = obj_of(flex_layout);
    // The range check in flex_align would let 3 to 5 through, so the values valid across the flow
    // are listed here.
    vexo_check(cross == FlexLayoutAlignStart || cross == FlexLayoutAlignEnd || cross == FlexLayoutAlignCenter);
    lv_obj_set_flex_align(obj, flex_align(main), flex_align(cross), flex_align(track));
}

void flex_layout_set_child_widget_grow(FlexLayout* flex_layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = obj_of(flex_layout);
    vexo_check(child != nullptr);
    if (lv_obj_get_parent(&child->base) != obj) return;
    lv_obj_set_flex_grow(&child->base, grow);
}

} // extern "C"
