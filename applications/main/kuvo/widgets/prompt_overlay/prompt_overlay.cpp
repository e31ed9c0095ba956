/*
 * Plays a light wave over the display at a steady pace and moves a target widget along with it. An
 * endless LVGL animation serves as the clock: timeline_exec starts the wave at one value and runs
 * the user's callback at the next. While the wave plays, on_frame turns each frame index into an
 * offset for the target. Pressing Start deletes the clock and holds the target down, and releasing
 * it starts the clock again from its initial delay.
 */
#include "prompt_overlay_private.h"

#include <core/check.h>

#include <iterator>

namespace {

// How far the target sits below its place on each of the wave's first frames.
constexpr int32_t kOffsets[] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
constexpr int32_t kPressedOffset = 2;

PromptOverlay* checked(PromptOverlay* overlay) {
    vexo_check(overlay != nullptr);
    return overlay;
}

void offset_target(PromptOverlay* overlay, int32_t offset) {
    // The target is optional, so all offset changes go through this check.
    if (overlay->target != nullptr) {
        lv_obj_set_style_translate_y(&overlay->target->base, offset, LV_PART_MAIN);
    }
}

void on_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    (void)player;
    auto* overlay = static_cast<PromptOverlay*>(context);
    overlay->frame_idx = info->index;
    // While Start is held the player still reports frames of the idle section, which would lift
    // the target back up.
    if (!overlay->is_pressed) {
        // Frames past the table put the target back in place: index 29 still gives 1, index 30
        // gives 0.
        offset_target(overlay, info->index < std::size(kOffsets) ? kOffsets[info->index] : 0);
    }
}

void timeline_exec(void* var, int32_t value) {
    auto* overlay = static_cast<PromptOverlay*>(var);
    // The animation reports the same whole number on many ticks. Without this check the wave would
    // restart on each tick spent at 1 and the callback would repeat throughout 2.
    if (value == overlay->time) {
        return;
    }
    overlay->time = value;
    if (value == 1) {
        anim_player_set_section(&overlay->base, AnimFilePlayFlagNone, "default");
        anim_player_start(&overlay->base);
    } else if (value == 2 && overlay->callback != nullptr) {
        overlay->callback(overlay->callback_context);
    }
}

void start_timeline(PromptOverlay* overlay) {
    // Start may have been pressed while the value was 1 or 2; clearing it lets the new run act on
    // those steps again.
    overlay->time = 0;
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, overlay);
    lv_anim_set_exec_cb(&anim, timeline_exec);
    // Over 3000 ms each value lasts about a second. With the delay, the first wave comes about 2 s
    // after the start and the first callback about 3 s after; later ones follow every 3 s, as the
    // delay is not repeated.
    lv_anim_set_values(&anim, 0, 3);
    lv_anim_set_delay(&anim, 1000);
    lv_anim_set_early_apply(&anim, false);
    lv_anim_set_duration(&anim, 3000);
    lv_anim_set_repeat_count(&anim, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&anim);
}

bool on_input(Widget* widget, const InputEvent* event) {
    auto* overlay = reinterpret_cast<PromptOverlay*>(widget);
    // Other keys, and other event types of Start such as a short press, are left unhandled.
    if (event->key != InputKeyStart || (event->type != InputTypePress && event->type != InputTypeRelease)) {
        return false;
    }
    if (event->type == InputTypePress) {
        overlay->is_pressed = true;
        anim_player_set_section(&overlay->base, AnimFilePlayFlagLoop, "idle");
        lv_anim_delete(overlay, timeline_exec);
        offset_target(overlay, kPressedOffset);
    } else {
        overlay->is_pressed = false;
        offset_target(overlay, 0);
        start_timeline(overlay);
    }
    return true;
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* overlay = reinterpret_cast<PromptOverlay*>(obj);
    // The fields are set before the player is given a section and a frame callback, since on_frame
    // reads them.
    overlay->target = nullptr;
    overlay->frame_idx = 0;
    overlay->callback = nullptr;
    overlay->callback_context = nullptr;
    overlay->is_pressed = false;
    widget_set_blend_mode(&overlay->base.base, WidgetBlendModeAdditive);
    anim_player_set_source(&overlay->base, PROMPT_OVERLAY_ANIMATION);
    // Nothing shows until the first wave.
    anim_player_set_section(&overlay->base, AnimFilePlayFlagLoop, "idle");
    anim_player_set_frame_callback(&overlay->base, on_frame, overlay);
    widget_set_input_feed_callback(&overlay->base.base, on_input);
    start_timeline(overlay);
}

} // namespace

extern "C" const lv_obj_class_t prompt_overlay_class = {
    .base_class = &anim_player_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-prompt-overlay",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(PromptOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

PromptOverlay* prompt_overlay_alloc(Widget* parent) {
    return widget_create<PromptOverlay>(&prompt_overlay_class, parent);
}

void prompt_overlay_free(PromptOverlay* overlay) {
    lv_obj_delete(&checked(overlay)->base.base.base);
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    return &checked(overlay)->base.base;
}

void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* target) {
    checked(overlay);
    // The old target goes back to its place first, or it would keep the offset of the last frame.
    // It must therefore still exist when it is replaced.
    offset_target(overlay, 0);
    // Only the pointer is kept, and later frames write through it, so the target has to outlive
    // its use here.
    overlay->target = target;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context) {
    checked(overlay)->callback = callback;
    overlay->callback_context = context;
}

} // extern "C"
