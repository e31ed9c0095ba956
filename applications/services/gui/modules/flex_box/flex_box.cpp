/*
 * Wraps a single toolkit object as a container whose flow is chosen after creation. The FlexBox
 * pointer, its Widget and the toolkit object share one address, so the functions cast between
 * them, and the settings live in the object's own styles. Allocation leaves the layout unset;
 * flex_box_set_flow turns it on, and alignment and spacing check for it in the styles before they
 * change anything.
 */
#include "flex_box.h"

#include <core/check.h>

struct FlexBox {
    // Stays first: flex_box_alloc casts the toolkit object straight to FlexBox.
    Widget base;
};

namespace {

lv_obj_t* obj_of(FlexBox* flex_box) {
    vexo_check(flex_box != nullptr);
    return &flex_box->base.base;
}

lv_obj_t* flex_obj_of(FlexBox* flex_box) {
    lv_obj_t* obj = obj_of(flex_box);
    vexo_check(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX);
    return obj;
}

lv_flex_align_t flex_align(FlexBoxAlign align) {
    // The unsigned cast turns a negative value into a huge one, so one comparison covers both
    // ends.
    vexo_check(static_cast<uint32_t>(align) < FlexBoxAlignMax);
    // Start, End and Center carry the toolkit's numbers.
    return static_cast<lv_flex_align_t>(align);
}

} // namespace

extern "C" const lv_obj_class_t flex_box_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-flex-box",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexBox),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

FlexBox* flex_box_alloc(Widget* parent) {
    lv_obj_t* obj = widget_create_object(&flex_box_lvgl_class, reinterpret_cast<lv_obj_t*>(parent));
    return reinterpret_cast<FlexBox*>(obj);
}

void flex_box_free(FlexBox* flex_box) {
    lv_obj_delete(obj_of(flex_box));
}

Widget* flex_box_get_base(FlexBox* flex_box) {
    obj_of(flex_box);
    return &flex_box->base;
}

void flex_box_set_flow(FlexBox* flex_box, FlexBoxFlow flow) {
    lv_obj_t* obj = obj_of(flex_box);
    vexo_check(static_cast<uint32_t>(flow) < FlexBoxFlowMax);
    lv_obj_set_flex_flow(obj, flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* flex_box, FlexBoxAlign main, FlexBoxAlign cross) {
    lv_obj_t* obj = flex_obj_of(flex_box);
    // The cross value goes in twice: for each child within its line and for the line within the
    // box.
    lv_obj_set_flex_align(obj, flex_align(main), flex_align(cross), flex_align(cross));
}

void flex_box_set_spacing(FlexBox* flex_box, int32_t spacing) {
    lv_obj_t* obj = flex_obj_of(flex_box);
    // The gap belongs to one axis, so after a change of flow the spacing has to be set again.
    if ((lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) != 0) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

} // extern "C"
