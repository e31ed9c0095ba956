/*
 * Builds a timer picture from up to three stacked child widgets and turns progress into slot text
 * for the Lottie among them. Setting a preset first stores owned copies of its paths; the parts
 * are then built at once, or after a transition whose completion callback builds them from the
 * stored preset. Progress is applied to the Lottie that exists at the time of the call and is not
 * remembered for a later one, so it has to be set again after a preset change or a transition.
 */
#include "timer_indicator_private.h"

#include <core/check.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kHeight = 16;
#define KUVO_ASSETS "/ext/apps_assets/kuvo/"

TimerIndicator* checked(TimerIndicator* indicator) {
    vexo_check(indicator != nullptr);
    return indicator;
}

// A null path stays null, which marks a part as left out; strdup must not be given null. The
// result belongs to the caller and is released with free.
char* copy(const char* path) {
    return path == nullptr ? nullptr : strdup(path);
}

// Meant for a preset whose paths came from copy(); the constant tables hold string literals, which
// must not be freed. Left-out parts are null, which free accepts, and the reset to empty makes a
// second release harmless.
void release_paths(TimerIndicatorPreset& preset) {
    free(const_cast<char*>(preset.background_config.anim_path));
    free(const_cast<char*>(preset.progress_config.lottie_path));
    free(const_cast<char*>(preset.foreground_config.image_path));
    preset = {};
}

// Frees the parts that exist and clears their pointers. The null matters beyond this function:
// timer_indicator_set_progress takes it as "no progress part".
void remove_parts(TimerIndicator* indicator) {
    if (indicator->bg_anim != nullptr) {
        anim_player_free(indicator->bg_anim);
        indicator->bg_anim = nullptr;
    }
    if (indicator->progress_lottie != nullptr) {
        lottie_animation_free(indicator->progress_lottie);
        indicator->progress_lottie = nullptr;
    }
    if (indicator->fg_image != nullptr) {
        image_free(indicator->fg_image);
        indicator->fg_image = nullptr;
    }
}

// Used for a preset's background and for a transition alike. Aligned to the left, the picture
// keeps its left edge in place while the indicator's width changes.
AnimPlayer* play(TimerIndicator* indicator, const char* path) {
    AnimPlayer* player = anim_player_alloc(&indicator->base);
    widget_set_align(anim_player_get_base(player), AlignLeftMid);
    anim_player_set_source(player, path);
    anim_player_start(player);
    return player;
}

// Rebuilds the parts from current_preset, which must therefore be stored first. Later children are
// drawn over earlier ones, so the order of creation puts the background at the bottom, the Lottie
// above it and the image on top.
void apply_preset(TimerIndicator* indicator) {
    remove_parts(indicator);
    const TimerIndicatorPreset& preset = indicator->current_preset;
    if (preset.background_config.anim_path != nullptr) {
        indicator->bg_anim = play(indicator, preset.background_config.anim_path);
    }
    if (preset.progress_config.lottie_path != nullptr) {
        indicator->progress_lottie = lottie_animation_alloc(&indicator->base);
        widget_set_align(lottie_animation_get_base(indicator->progress_lottie), AlignLeftMid);
        lottie_animation_set_source(indicator->progress_lottie, preset.progress_config.lottie_path);
    }
    if (preset.foreground_config.image_path != nullptr) {
        indicator->fg_image = image_alloc(&indicator->base);
        widget_set_align(image_get_base(indicator->fg_image), AlignLeftMid);
        image_set_source(indicator->fg_image, preset.foreground_config.image_path);
    }
}

// The toolkit finds an animation by its object and this function's address, so the same function
// has to be used to start and to delete the width animation.
void width_exec(void* var, int32_t width) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), width);
}

// The animated object is also the start of the TimerIndicator, so its address serves as the
// indicator. The width is fixed at the transition's last value by now and has to be handed back to
// the content.
void transition_completed(lv_anim_t* anim) {
    auto* indicator = static_cast<TimerIndicator*>(anim->var);
    apply_preset(indicator);
    lv_obj_set_width(&indicator->base.base, LV_SIZE_CONTENT);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* indicator = reinterpret_cast<TimerIndicator*>(obj);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, kHeight);
    indicator->bg_anim = nullptr;
    indicator->progress_lottie = nullptr;
    indicator->fg_image = nullptr;
    indicator->slot_store[0] = '\0';
    indicator->current_preset = {};
}

// The parts are child objects, which the toolkit deletes along with the indicator; the copied
// paths are plain heap memory and have to be freed here.
void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    release_paths(reinterpret_cast<TimerIndicator*>(obj)->current_preset);
}

} // namespace

// Indexed by TimerIndicatorPresetId, so the order has to follow that enum. The two numbers are the
// offsets in pixels at progress 0 and 1.
extern "C" const TimerIndicatorPreset kuvo_timer_indicator_presets[TimerIndicatorPresetCount] = {
    {{KUVO_ASSETS "animations/particles_kuvo_41x16.anim"},
     {KUVO_ASSETS "lottie/progress_kuvo_41x16.json", TimerIndicatorProgressDirectionHorizontal, 0, 38},
     {KUVO_ASSETS "images/indicator_kuvo_41x16.image"}},
    {{KUVO_ASSETS "animations/particles_rest_41x16.anim"},
     {KUVO_ASSETS "lottie/progress_rest_41x16.json", TimerIndicatorProgressDirectionVertical, 0, 22},
     {KUVO_ASSETS "images/indicator_rest_41x16.image"}},
    {{KUVO_ASSETS "animations/indicator_kuvo_72x16.anim"},
     {nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0},
     {nullptr}},
};

// The width goes from 70 to 39 px in 666 ms and then follows the new parts.
extern "C" const TimerIndicatorTransition kuvo_timer_indicator_transitions[1] = {
    {KUVO_ASSETS "animations/indicator_kuvo_transition_72x16.anim", 666, 70, 39},
};

extern "C" const lv_obj_class_t timer_indicator_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-timer-indicator",
    .width_def = LV_SIZE_CONTENT,
    .height_def = kHeight,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TimerIndicator),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Writes the offset on the axis the direction names and 0 on the other. Horizontal with 19 gives
// hor_offset with 19.00 and 0.00. The slot names must match those in the Lottie files.
void timer_indicator_format_slot(char* out, TimerIndicatorProgressDirection direction, float offset) {
    const char* slot;
    float x = 0;
    float y = 0;
    switch (direction) {
    case TimerIndicatorProgressDirectionHorizontal:
        slot = "hor_offset";
        x = offset;
        break;
    case TimerIndicatorProgressDirectionVertical:
        slot = "ver_offset";
        y = offset;
        break;
    default:
        vexo_crash("Invalid TimerIndicatorProgressDirection value");
    }
    const int written = snprintf(out, TIMER_INDICATOR_SLOT_SIZE,
                                 "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}", slot,
                                 static_cast<double>(x), static_cast<double>(y));
    // snprintf returns the length the full text needs, so a value of the buffer size or more means
    // it was cut, and cut JSON must not go on. The text for 19.00 and 0.00 takes 61 characters of
    // the 72 available.
    vexo_check(written > 0 && written < TIMER_INDICATOR_SLOT_SIZE);
}

extern "C" {

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    return widget_create<TimerIndicator>(&timer_indicator_class, parent);
}

void timer_indicator_free(TimerIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    return &checked(indicator)->base;
}

void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition) {
    checked(indicator);
    vexo_check(preset != nullptr);
    // Takes over direction and offsets as they are; the three paths are then replaced by copies.
    TimerIndicatorPreset kept = *preset;
    kept.background_config.anim_path = copy(preset->background_config.anim_path);
    kept.progress_config.lottie_path = copy(preset->progress_config.lottie_path);
    kept.foreground_config.image_path = copy(preset->foreground_config.image_path);
    // Released only after the new paths are copied, so a preset that shares strings with the
    // current one still works.
    release_paths(indicator->current_preset);
    indicator->current_preset = kept;

    lv_obj_t* obj = &indicator->base.base;
    // A transition still running would go on changing the width and would rebuild the parts when
    // it completes.
    lv_anim_delete(obj, width_exec);
    if (transition == nullptr) {
        apply_preset(indicator);
        lv_obj_set_width(obj, LV_SIZE_CONTENT);
        return;
    }
    remove_parts(indicator);
    indicator->bg_anim = play(indicator, transition->anim_path);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, obj);
    lv_anim_set_exec_cb(&anim, width_exec);
    lv_anim_set_values(&anim, transition->start_width_px, transition->end_width_px);
    lv_anim_set_duration(&anim, transition->duration_ms);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    // The control points are in 1/1024: (0.30, 0) and (0.30, 1), a slow start and a long, soft
    // end.
    lv_anim_set_bezier3_param(&anim, 307, 0, 307, 1024);
    lv_anim_set_completed_cb(&anim, transition_completed);
    // The toolkit copies the descriptor, so a local one is enough. The start width is applied
    // right here.
    lv_anim_start(&anim);
}

void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    checked(indicator);
    if (indicator->progress_lottie == nullptr) {
        return;
    }
    // The caller divides elapsed by elapsed + remaining, which is 0 / 0 before a phase has any
    // length; "nan" would not be JSON for the Lottie service.
    const float p = std::isnan(progress) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, progress));
    const auto& config = indicator->current_preset.progress_config;
    // Linear between the two offsets: 0 + 0.5 * (38 - 0) = 19 for the work preset at half.
    const float offset = static_cast<float>(config.start_offset_px) +
                         p * (static_cast<float>(config.end_offset_px) - static_cast<float>(config.start_offset_px));
    timer_indicator_format_slot(indicator->slot_store, config.direction, offset);
    lottie_animation_override_slot(indicator->progress_lottie, indicator->slot_store);
}

} // extern "C"
