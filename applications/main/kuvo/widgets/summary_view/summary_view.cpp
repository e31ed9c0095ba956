/*
 * Draws up to ten bars in a small frame and lights them one after another. Setting a count
 * rebuilds the bars as transparent objects and starts one sequence animation on the view; as its
 * value rises, sequence_exec starts a separate fade for each bar and for the white overlay on it.
 * The fade of the last bar carries the completion hook, which calls the user's callback.
 * elements_started links the two levels: it records how far the sequence has got, so no bar is
 * started twice.
 */
#include "summary_view_private.h"

#include <core/check.h>

#include <algorithm>

namespace {

constexpr int32_t kBarsWidth = 70;
constexpr int32_t kBarHeight = 7;

SummaryView* checked(SummaryView* view) {
    vexo_check(view != nullptr);
    return view;
}

void opa_exec(void* var, int32_t opa) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(opa), LV_PART_MAIN);
}

// Fades obj from transparent to opaque; with a back_duration above 0 it then returns to
// transparent. The context reaches the completed callback as the animation's user data, because
// the animation's variable is already taken by obj.
void fade(lv_obj_t* obj, uint32_t duration, uint32_t back_duration, lv_anim_completed_cb_t completed, void* context) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, obj);
    lv_anim_set_exec_cb(&anim, opa_exec);
    lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
    lv_anim_set_duration(&anim, duration);
    if (back_duration > 0) {
        lv_anim_set_reverse_duration(&anim, back_duration);
    }
    if (completed != nullptr) {
        lv_anim_set_completed_cb(&anim, completed);
        lv_anim_set_user_data(&anim, context);
    }
    lv_anim_start(&anim);
}

void last_faded_in(lv_anim_t* anim) {
    auto* view = static_cast<SummaryView*>(lv_anim_get_user_data(anim));
    // The callback is looked up when the last bar is in, so one set while the bars are lighting up
    // still counts.
    if (view->completed_callback != nullptr) {
        view->completed_callback(view->callback_context);
    }
}

// The sequence's value counts bars: each one starts lighting up when the value reaches its index.
void sequence_exec(void* var, int32_t value) {
    auto* view = static_cast<SummaryView*>(var);
    // An animation step can skip values, so this loops: if the value goes from 2 to 5 between two
    // frames, bars 3, 4 and 5 all start now. The count check comes in because the sequence ends at
    // elements_count, one past the last index.
    while (view->elements_started < view->elements_count &&
           static_cast<int32_t>(view->elements_started) <= value) {
        const uint32_t k = view->elements_started++;
        const bool last = k + 1 == view->elements_count;
        fade(view->elements[k].bar, 500, 0, last ? last_faded_in : nullptr, view);
        // The overlay turns white and clears again in 250 + 250 ms, so the flash is over just as
        // the bar's 500 ms fade ends.
        fade(view->elements[k].overlay, 250, 250, nullptr, nullptr);
    }
}

lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = &widget_alloc(reinterpret_cast<Widget*>(parent))->base;
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    return obj;
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* view = reinterpret_cast<SummaryView*>(obj);
    // The extra 2 pixels hold the 1-pixel padding on each side, which leaves exactly 70 x 7 for
    // the bars.
    lv_obj_set_size(obj, kBarsWidth + 2, kBarHeight + 2);
    lv_obj_set_style_pad_all(obj, 1, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x4F4B4B), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(obj, lv_color_hex(0x3B3939), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_VER, LV_PART_MAIN);
    lv_obj_set_style_radius(obj, 2, LV_PART_MAIN);
    lv_obj_set_style_clip_corner(obj, true, LV_PART_MAIN);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    view->elements_count = 0;
    view->elements_started = 0;
    view->completed_callback = nullptr;
    view->callback_context = nullptr;
}

} // namespace

extern "C" const lv_obj_class_t summary_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-summary-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SummaryView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

SummaryView* summary_view_alloc(Widget* parent) {
    return widget_create<SummaryView>(&summary_view_class, parent);
}

void summary_view_free(SummaryView* view) {
    lv_obj_delete(&checked(view)->base.base);
}

Widget* summary_view_get_base(SummaryView* view) {
    return &checked(view)->base;
}

void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles_count) {
    lv_obj_t* obj = &checked(view)->base.base;
    // Ends a sequence left from an earlier count, so only the one started below drives the new
    // bars.
    lv_anim_delete(view, sequence_exec);
    // The fades run on the bars and overlays themselves, so LVGL removes them with those objects.
    // An earlier run that had not finished therefore never reports completion.
    lv_obj_clean(obj);
    view->elements_count = std::min<uint32_t>(cycles_count, SUMMARY_VIEW_MAX_ELEMENTS);
    view->elements_started = 0;
    if (view->elements_count == 0) {
        // Nothing to light up: the caller's next step must not wait for a sequence.
        if (view->completed_callback != nullptr) {
            // Only a callback set before this call can be told; there is no later moment for an
            // empty view.
            view->completed_callback(view->callback_context);
        }
        return;
    }
    // The count is at least 1 here, so the division is defined. It rounds down: 3 bars are 23 wide
    // and fill 69 of the 70 pixels, and the flex layout centres them.
    const int32_t width = kBarsWidth / static_cast<int32_t>(view->elements_count);
    for (uint32_t k = 0; k < view->elements_count; k++) {
        lv_obj_t* bar = plain(obj);
        lv_obj_set_size(bar, width, kBarHeight);
        lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF001D), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0x680000), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_VER, LV_PART_MAIN);
        // The bar takes up its place in the row from the start but stays invisible until its fade
        // begins.
        lv_obj_set_style_opa(bar, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_obj_t* overlay = plain(bar);
        lv_obj_set_size(overlay, LV_PCT(100), LV_PCT(100));
        lv_obj_set_style_bg_color(overlay, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_opa(overlay, LV_OPA_TRANSP, LV_PART_MAIN);
        view->elements[k] = {bar, overlay};
    }
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, view);
    lv_anim_set_exec_cb(&anim, sequence_exec);
    // Bar k starts at value k, so with 10 bars the last one starts at 9, before the sequence ends
    // at 10. The ease-in path makes the gaps between bars shrink along the way.
    lv_anim_set_values(&anim, 0, static_cast<int32_t>(view->elements_count));
    lv_anim_set_delay(&anim, 500);
    // Otherwise value 0 would be applied at once and the first bar would light up before the 500
    // ms delay is over.
    lv_anim_set_early_apply(&anim, false);
    lv_anim_set_duration(&anim, 1000);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in);
    lv_anim_start(&anim);
}

// Callback and context are stored as a pair and replace the earlier ones; a null callback turns
// the report off. Set it before the count, or a count of 0 passes unreported.
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context) {
    checked(view)->completed_callback = callback;
    view->callback_context = context;
}

} // extern "C"
