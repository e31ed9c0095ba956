// TransitionOverlay: a snapshot of the display with a colour fade or a mask animation over it;
// the snapshot goes at the transition's peak so the new screen shows as the overlay fades out.

#include "transition_overlay_private.h"

#include <core/check.h>

namespace {

// How many pixels the snapshot and the pressed widget sit lower at the peak.
constexpr int32_t kPressDepth = 3;

TransitionOverlay* as_overlay(lv_obj_t* obj) {
    return reinterpret_cast<TransitionOverlay*>(obj);
}

void show_snapshot(TransitionOverlay* overlay, bool visible) {
    widget_set_visible(snap_image_get_base(overlay->snap), visible);
}

void on_color(void* var, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(var);
    lv_obj_set_style_bg_opa(overlay->color, static_cast<lv_opa_t>(value), LV_PART_MAIN);
    // Full opacity is the peak. The toolkit delivers the end value even when a tick comes late, so
    // the snapshot is dropped in any case: 254 leaves it, 255 hides it.
    if (value == LV_OPA_COVER) {
        show_snapshot(overlay, false);
    }
}

// The animation serves only as a timer here. Running from 0 to 1 in whole numbers, it stays at 0
// until in_ms has passed, and the step to 1 marks the peak.
void on_mask(void* var, int32_t value) {
    if (value == 1) {
        show_snapshot(static_cast<TransitionOverlay*>(var), false);
    }
}

void on_press(void* var, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(var);
    widget_set_pos_y(snap_image_get_base(overlay->snap), value);
    if (overlay->press_widget != nullptr) {
        widget_set_pos_y(overlay->press_widget, value);
    }
}

// Runs after the way back, not at the peak. It belongs to the main animation alone; the press has
// no completion callback.
void on_completed(lv_anim_t* anim) {
    auto* overlay = static_cast<TransitionOverlay*>(anim->var);
    show_snapshot(overlay, true);
    widget_set_visible(&overlay->base, false);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    TransitionOverlay* overlay = as_overlay(obj);
    // Children draw in the order they are made, so the snapshot lies at the bottom with the colour
    // and the mask above it.
    overlay->snap = snap_image_alloc(&overlay->base);
    overlay->color = lv_obj_create(obj);
    lv_obj_set_size(overlay->color, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_border_width(overlay->color, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_all(overlay->color, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, LV_PART_MAIN);
    overlay->mask = anim_player_alloc(&overlay->base);
    widget_set_visible(&overlay->base, false);
}

void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    // With no callback given, this removes every animation on the overlay, which would otherwise
    // go on writing to freed memory.
    lv_anim_delete(obj, nullptr);
}

lv_blend_mode_t mask_blend(TransitionOverlayBlendMode mode) {
    // The blend mode is checked when the transition starts, so a Mask preset with Normal passes
    // transition_overlay_set_preset and stops the system later.
    vexo_check(mode == TransitionOverlayBlendModeMultiply || mode == TransitionOverlayBlendModeAdd);
    return mode == TransitionOverlayBlendModeMultiply ? LV_BLEND_MODE_MULTIPLY : LV_BLEND_MODE_ADDITIVE;
}

lv_blend_mode_t color_blend(TransitionOverlayBlendMode mode) {
    switch (mode) {
    case TransitionOverlayBlendModeMultiply:
        return LV_BLEND_MODE_MULTIPLY;
    case TransitionOverlayBlendModeAdd:
        return LV_BLEND_MODE_ADDITIVE;
    default:
        return LV_BLEND_MODE_NORMAL;
    }
}

} // namespace

const lv_obj_class_t transition_overlay_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-transition-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TransitionOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    return widget_create<TransitionOverlay>(&transition_overlay_class, parent);
}

void transition_overlay_free(TransitionOverlay* overlay) {
    vexo_check(overlay != nullptr);
    // The snapshot, colour and mask go with it as children, and the destructor ends its
    // animations. The pressed widget is not owned and is left alone.
    lv_obj_delete(&overlay->base.base);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    vexo_check(overlay != nullptr);
    return &overlay->base;
}

void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    vexo_check(overlay != nullptr && preset != nullptr);
    vexo_check(preset->type < TransitionOverlayTypeMax && preset->blend_mode < TransitionOverlayBlendModeMax &&
               preset->effect < TransitionOverlayEffectMax);
    // Copies the path pointer, not the text behind it.
    overlay->preset = *preset;
    if (preset->type == TransitionOverlayTypeMask) {
        vexo_check(preset->mask.file_path != nullptr);
        anim_player_set_source(overlay->mask, preset->mask.file_path);
        // Holds the mask still until transition_overlay_start plays it.
        anim_player_pause(overlay->mask);
    } else {
        // Only red, green and blue are used; the alpha is ignored, as on_color sets the opacity.
        const Color c = preset->mask.color;
        lv_obj_set_style_bg_color(overlay->color, lv_color_make(c.r, c.g, c.b), LV_PART_MAIN);
    }
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    vexo_check(overlay != nullptr);
    // Only the pointer is kept, so set it to NULL before deleting that widget, or the next show or
    // press would touch freed memory.
    overlay->press_widget = widget;
}

void transition_overlay_show(TransitionOverlay* overlay) {
    vexo_check(overlay != nullptr);
    // Comes first, because a leftover animation could hide the new snapshot or move it again. The
    // press may have been stopped halfway, so both positions go back to 0 below.
    lv_anim_delete(overlay, nullptr);
    anim_player_pause(overlay->mask);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    widget_set_pos(snap_image_get_base(overlay->snap), 0, 0);
    if (overlay->press_widget != nullptr) {
        widget_set_pos(overlay->press_widget, 0, 0);
    }
    show_snapshot(overlay, true);
    snap_image_capture_display(overlay->snap);
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    widget_set_visible(anim_player_get_base(overlay->mask), false);
    // Made visible last, with colour and mask still hidden, so the overlay at first shows nothing
    // but the snapshot.
    widget_set_visible(&overlay->base, true);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    vexo_check(overlay != nullptr);
    if (!widget_is_visible(&overlay->base)) {
        return;
    }
    const TransitionOverlayPreset& preset = overlay->preset;
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, overlay);
    lv_anim_set_duration(&anim, preset.timings.in_ms);
    // The way back follows the way in, so 200 and 300 ms take 500 ms in all. With out_ms at 0
    // there is no way back, and the overlay hides right at the peak.
    lv_anim_set_reverse_duration(&anim, preset.timings.out_ms);
    lv_anim_set_completed_cb(&anim, on_completed);
    if (preset.type == TransitionOverlayTypeColor) {
        lv_obj_set_style_blend_mode(overlay->color, color_blend(preset.blend_mode), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_obj_remove_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
        lv_anim_set_values(&anim, 0, LV_OPA_COVER);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_set_exec_cb(&anim, on_color);
    } else {
        Widget* mask = anim_player_get_base(overlay->mask);
        lv_obj_set_style_blend_mode(&mask->base, mask_blend(preset.blend_mode), LV_PART_MAIN);
        lv_anim_set_values(&anim, 0, 1);
        lv_anim_set_path_cb(&anim, lv_anim_path_linear);
        lv_anim_set_exec_cb(&anim, on_mask);
        anim_player_start(overlay->mask);
        widget_set_visible(mask, true);
    }
    // The toolkit copies the descriptor, so the local variable may go out of scope.
    lv_anim_start(&anim);

    if (preset.effect == TransitionOverlayEffectPress) {
        lv_anim_t press;
        lv_anim_init(&press);
        // Both animations can share the overlay as their variable, because starting one replaces
        // only an animation with the same variable and the same callback.
        lv_anim_set_var(&press, overlay);
        lv_anim_set_values(&press, 0, kPressDepth);
        lv_anim_set_duration(&press, preset.timings.in_ms);
        // Returns over in_ms, not out_ms: with 200 and 300 ms the widget is back up at 400 ms, 100
        // ms before the overlay hides.
        lv_anim_set_reverse_duration(&press, preset.timings.in_ms);
        lv_anim_set_path_cb(&press, lv_anim_path_ease_in);
        lv_anim_set_exec_cb(&press, on_press);
        lv_anim_start(&press);
    }
}
