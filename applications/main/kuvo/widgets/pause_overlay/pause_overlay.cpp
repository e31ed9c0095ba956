/*
 * Stacks a captured still, a centred row with the pause sign and text, and an additive mask
 * animation, all children of one widget that is kept between uses. Showing cancels whatever still
 * runs, captures the display, starts the blink, the slide and the mask, and only then reveals the
 * widget. Hiding fades the whole widget and sets the hidden flag when the fade completes, so a new
 * show may arrive in the middle of a fade.
 */
#include "pause_overlay_private.h"

#include <label.h>

#include <core/check.h>

namespace {

// Resting place of the row, an offset from the centre; the constructor and the end of the slide
// share it.
constexpr int32_t kRowY = -1;

PauseOverlay* checked(PauseOverlay* overlay) {
    vexo_check(overlay != nullptr);
    return overlay;
}

void opa_exec(void* var, int32_t opa) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(opa), LV_PART_MAIN);
}

void y_exec(void* var, int32_t y) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), y);
}

// Called when the fade runs to its end, not when the fade is deleted. Full opacity is restored
// here because the fade leaves the object transparent.
void hidden_at_end(lv_anim_t* anim) {
    auto* obj = static_cast<lv_obj_t*>(anim->var);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    lv_obj_set_style_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

// A null callback matches every animation of the object. A fade left running would go on to hide
// an overlay that has just been shown again.
void stop_all(PauseOverlay* overlay) {
    lv_anim_delete(&overlay->base.base, nullptr);
    lv_anim_delete(&image_get_base(overlay->pause_img)->base, nullptr);
    lv_anim_delete(&flex_box_get_base(overlay->layout)->base, nullptr);
}

void show(PauseOverlay* overlay) {
    lv_obj_t* obj = &overlay->base.base;
    stop_all(overlay);
    // A fade that was cut short never reached its completion callback, so the opacity is reset
    // here too.
    lv_obj_set_style_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    // The still is taken while the overlay itself is not on the display.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    snap_image_capture_display(overlay->snap);

    lv_anim_t blink;
    lv_anim_init(&blink);
    lv_anim_set_var(&blink, &image_get_base(overlay->pause_img)->base);
    lv_anim_set_exec_cb(&blink, opa_exec);
    // The sign starts opaque, waits 416 ms and is fully transparent 666 ms later, at 1082 ms.
    // Starting also applies the opaque value at once, which restores a sign that an earlier hide
    // left half blinked out.
    lv_anim_set_values(&blink, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&blink, 416);
    lv_anim_set_duration(&blink, 666);
    lv_anim_set_reverse_duration(&blink, 666);
    lv_anim_set_path_cb(&blink, lv_anim_path_ease_in_out);
    // The blink has no end of its own; it runs until the overlay is hidden, shown again or
    // deleted.
    lv_anim_set_repeat_count(&blink, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&blink);

    lv_anim_t slide;
    lv_anim_init(&slide);
    lv_anim_set_var(&slide, &flex_box_get_base(overlay->layout)->base);
    lv_anim_set_exec_cb(&slide, y_exec);
    lv_anim_set_values(&slide, -4, kRowY);
    lv_anim_set_delay(&slide, 83);
    lv_anim_set_duration(&slide, 333);
    lv_anim_set_path_cb(&slide, lv_anim_path_custom_bezier3);
    // The second control point lies at three times the travel (3072 of 1024), so the curve peaks
    // at about 1.7 times it. From -4 with a travel of 3, the row reaches about y 1 before it
    // settles on -1.
    lv_anim_set_bezier3_param(&slide, 614, 0, 307, 3072);
    lv_anim_start(&slide);

    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    anim_player_start(overlay->mask);
    // Revealed last, once the still is taken and the animations have been set up.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void hide(PauseOverlay* overlay) {
    lv_obj_t* obj = &overlay->base.base;
    // Only the blink is removed, because it would otherwise repeat for ever behind the hidden
    // overlay. The sign keeps its current opacity while the parent fades around it.
    lv_anim_delete(&image_get_base(overlay->pause_img)->base, opa_exec);
    lv_anim_t fade;
    lv_anim_init(&fade);
    lv_anim_set_var(&fade, obj);
    lv_anim_set_exec_cb(&fade, opa_exec);
    lv_anim_set_values(&fade, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_duration(&fade, 200);
    lv_anim_set_path_cb(&fade, lv_anim_path_ease_in_out);
    lv_anim_set_completed_cb(&fade, hidden_at_end);
    lv_anim_start(&fade);
}

// The order of creation is the order of stacking: the still at the bottom, the row above it and
// the mask on top.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* overlay = reinterpret_cast<PauseOverlay*>(obj);
    overlay->snap = snap_image_alloc(&overlay->base);
    snap_image_set_effect(overlay->snap, SnapImageEffectBlur, 255);
    snap_image_set_effect(overlay->snap, SnapImageEffectDim, 160);

    overlay->layout = flex_box_alloc(&overlay->base);
    flex_box_set_flow(overlay->layout, FlexBoxFlowRow);
    flex_box_set_align(overlay->layout, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(overlay->layout, 4);
    widget_set_align(flex_box_get_base(overlay->layout), AlignCenter);
    widget_set_pos_y(flex_box_get_base(overlay->layout), kRowY);
    overlay->pause_img = image_alloc(flex_box_get_base(overlay->layout));
    image_set_source(overlay->pause_img, PAUSE_OVERLAY_IMAGE);
    Label* text = label_alloc(flex_box_get_base(overlay->layout));
    label_set_text(text, "PAUSED");
    label_set_text_color(text, color_hex_to_rgb(0xFFFFFF));

    overlay->mask = anim_player_alloc(&overlay->base);
    widget_set_blend_mode(anim_player_get_base(overlay->mask), WidgetBlendModeAdditive);
    anim_player_set_source(overlay->mask, PAUSE_OVERLAY_ANIMATION);
    // Keeps the mask from playing until the first show starts it.
    anim_player_pause(overlay->mask);

    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

} // namespace

// No destructor is needed, since the parts are child objects that LVGL deletes together with the
// overlay.
extern "C" const lv_obj_class_t pause_overlay_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-pause-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(PauseOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    return widget_create<PauseOverlay>(&pause_overlay_class, parent);
}

void pause_overlay_free(PauseOverlay* overlay) {
    lv_obj_delete(&checked(overlay)->base.base);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    return &checked(overlay)->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool visible) {
    checked(overlay);
    if (visible) {
        show(overlay);
    } else {
        hide(overlay);
    }
}

} // extern "C"
