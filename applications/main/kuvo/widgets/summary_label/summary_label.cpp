/*
 * Stacks two displays in one widget, a tick with a cycle count and a message, and cross-fades
 * between them with a single LVGL animation. The constructor builds both, and show_only settles
 * them: one visible, the other hidden, with show_target and hide_target set up for the next
 * switch. A switch unhides show_target, switch_exec moves both displays from the animated value,
 * and switch_completed calls show_only again, which swaps the roles. Setting a count cuts a
 * running switch short.
 */
#include "summary_label_private.h"

#include <image.h>

#include <core/check.h>

namespace {

// Each display slides by up to 255 / 32 pixels while it fades.
constexpr int32_t kSlideDivisor = 32;
constexpr int32_t kSlide = 255 / kSlideDivisor;

SummaryLabel* checked(SummaryLabel* label) {
    vexo_check(label != nullptr);
    return label;
}

void place(lv_obj_t* obj, lv_opa_t opa, int32_t translate_y) {
    lv_obj_set_style_opa(obj, opa, LV_PART_MAIN);
    lv_obj_set_style_translate_y(obj, translate_y, LV_PART_MAIN);
}

// Both displays go back to full opacity and no offset, which clears whatever a half-run switch
// left on them. The roles are then crossed over: the display hidden now is the one the next switch
// brings in. Callers may pass the label's own targets, since the pointers are copied into the
// parameters before the fields change.
void show_only(SummaryLabel* label, lv_obj_t* shown, lv_obj_t* hidden) {
    lv_obj_remove_flag(shown, LV_OBJ_FLAG_HIDDEN);
    place(shown, LV_OPA_COVER, 0);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    place(hidden, LV_OPA_COVER, 0);
    label->show_target = hidden;
    label->hide_target = shown;
}

// The leaving display moves down and fades out as the coming one drops in from above.
void switch_exec(void* var, int32_t value) {
    auto* label = static_cast<SummaryLabel*>(var);
    // At value 128 the leaving display has opacity 127 and sits 4 pixels down, while the coming
    // one has opacity 128 and sits 3 pixels above its place (4 - 7). At 255 the coming one is
    // opaque at offset 0, the same state show_only sets.
    place(label->hide_target, static_cast<lv_opa_t>(255 - value), value / kSlideDivisor);
    place(label->show_target, static_cast<lv_opa_t>(value), value / kSlideDivisor - kSlide);
}

void switch_completed(lv_anim_t* anim) {
    auto* label = static_cast<SummaryLabel*>(anim->var);
    // The leaving display is only transparent until here; this hides it and makes it the next one
    // to bring in.
    show_only(label, label->show_target, label->hide_target);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* label = reinterpret_cast<SummaryLabel*>(obj);
    // Replaces the class's 100% height, so the widget is as tall as its content.
    lv_obj_set_height(obj, LV_SIZE_CONTENT);

    label->cycles_layout = flex_box_alloc(&label->base);
    flex_box_set_flow(label->cycles_layout, FlexBoxFlowRow);
    flex_box_set_align(label->cycles_layout, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(label->cycles_layout, 2);
    widget_set_align(flex_box_get_base(label->cycles_layout), AlignTopMid);
    Image* tick = image_alloc(flex_box_get_base(label->cycles_layout));
    image_set_source(tick, SUMMARY_LABEL_TICK_IMAGE);
    label->cycles_label = label_alloc(flex_box_get_base(label->cycles_layout));
    label_set_font(label->cycles_label, SUMMARY_LABEL_FONT);
    label_set_text_color(label->cycles_label, color_hex_to_rgb(0xFFFFFF));

    label->message_label = label_alloc(&label->base);
    label_set_text(label->message_label, "Well done!");
    label_set_font(label->message_label, SUMMARY_LABEL_FONT);
    label_set_text_color(label->message_label, color_hex_to_rgb(0xFFFFFF));
    widget_set_align(label_get_base(label->message_label), AlignTopMid);

    // The message starts out visible, so a switch made before any count is set brings in the
    // cycles.
    show_only(label, &label_get_base(label->message_label)->base, &flex_box_get_base(label->cycles_layout)->base);
}

} // namespace

// instance_size makes LVGL allocate a whole SummaryLabel, which the constructor's cast from
// lv_obj_t relies on.
extern "C" const lv_obj_class_t summary_label_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-summary-label",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SummaryLabel),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

SummaryLabel* summary_label_alloc(Widget* parent) {
    return widget_create<SummaryLabel>(&summary_label_class, parent);
}

void summary_label_free(SummaryLabel* label) {
    // LVGL deletes the children along with the object, and also the animations that run on it. A
    // switch uses the label's own address as its variable, so it ends here too.
    lv_obj_delete(&checked(label)->base.base);
}

Widget* summary_label_get_base(SummaryLabel* label) {
    return &checked(label)->base;
}

void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles_count) {
    checked(label);
    // Deleting an animation does not run its completed callback, so the show_only below has to
    // settle the displays.
    lv_anim_delete(label, switch_exec);
    const auto n = static_cast<unsigned long>(cycles_count);
    label_set_text_fmt(label->cycles_label, "%lu/%lu", n, n);
    show_only(label, &flex_box_get_base(label->cycles_layout)->base, &label_get_base(label->message_label)->base);
}

void summary_label_switch_display(SummaryLabel* label) {
    checked(label);
    // A switch still running is finished first, so the roles are always settled before a new one.
    if (lv_anim_get(label, switch_exec) != nullptr) {
        lv_anim_delete(label, switch_exec);
        show_only(label, label->show_target, label->hide_target);
    }
    // The display is still at full opacity here, but lv_anim_start applies the first value at
    // once, so it is transparent before it is drawn.
    lv_obj_remove_flag(label->show_target, LV_OBJ_FLAG_HIDDEN);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, label);
    lv_anim_set_exec_cb(&anim, switch_exec);
    lv_anim_set_values(&anim, 0, 255);
    lv_anim_set_duration(&anim, 250);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
    lv_anim_set_completed_cb(&anim, switch_completed);
    lv_anim_start(&anim);
}

} // extern "C"
