/*
 * Shows one theme of a model at a time, as a still image or an animation, between two darkened
 * edges with arrows. The model and current_idx decide what is visible: setting a model, choosing
 * an item and the Up and Down keys change the index and then go through show_current. Ok, Back and
 * Start pass the index to the callback and leave the display alone. A model has to be set before
 * an item can be chosen, and without one the picker takes no keys.
 */
#include "theme_picker_private.h"

#include <label.h>

#include <core/check.h>

namespace {

constexpr int32_t kEdgeWidth = 10;
constexpr int32_t kEdgeHeight = 16;

ThemePicker* checked(ThemePicker* picker) {
    vexo_check(picker != nullptr);
    return picker;
}

// Brings the display in line with current_idx. With no model, or an empty one, it returns early
// and what was on screen stays there. The image and the player lie in the same place, so each
// branch shows one and hides the other.
void show_current(ThemePicker* picker) {
    if(picker->model == nullptr || theme_picker_model_get_item_count(picker->model) == 0) {
        return;
    }
    KuvoThemeInfo info{};
    kuvo_theme_get_info(theme_picker_model_get_item(picker->model, picker->current_idx), &info);
    Widget* image = image_get_base(picker->image);
    Widget* player = anim_player_get_base(picker->anim_player);
    if(info.bg_type == KuvoThemeFileTypeImage) {
        image_set_source(picker->image, info.bg_path);
        widget_set_visible(image, true);
        widget_set_visible(player, false);
        // A hidden player would otherwise go on playing behind the image.
        anim_player_pause(picker->anim_player);
    } else {
        // Each type other than an image is played as an animation. The player becomes visible only
        // after its new source is set and started, so the previous theme's animation does not show
        // up first.
        widget_set_visible(image, false);
        anim_player_set_source(picker->anim_player, info.bg_path);
        anim_player_start(picker->anim_player);
        widget_set_visible(player, true);
    }
}

bool on_input(Widget* widget, const InputEvent* event) {
    auto* picker = reinterpret_cast<ThemePicker*>(widget);
    // Presses, long presses and the like are reported as not taken, as is every key while there is
    // no model.
    if(event->type != InputTypeShort || picker->model == nullptr) {
        return false;
    }
    const uint32_t count = theme_picker_model_get_item_count(picker->model);
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        // With nothing to step through the key is still taken, and the modulo by zero below is
        // avoided.
        if(count == 0) {
            return true;
        }
        // Up goes forward and Down goes back, both wrapping. With 3 entries, Up from 2 gives 3 % 3
        // = 0, and Down from 0 gives (0 + 3 - 1) % 3 = 2; adding count first keeps the unsigned
        // index from going below zero.
        picker->current_idx = event->key == InputKeyUp ? (picker->current_idx + 1) % count
                                                       : (picker->current_idx + count - 1) % count;
        show_current(picker);
        return true;
    case InputKeyOk:
    case InputKeyBack:
    case InputKeyStart:
        // Back reports the shown entry just as Ok does; the callback gets no sign of which key it
        // was.
        if(picker->callback != nullptr) {
            picker->callback(picker->current_idx, picker->callback_context);
        }
        return true;
    default:
        return false;
    }
}

// A 10 x 16 darkening toward one edge, multiplied over the theme, with its arrow at that edge.
// The arrow is the picker's child, not the edge's: a blended object draws its children into its
// own layer, so an arrow inside the edge would be multiplied too and take the theme's colour
// (gone on a dark theme) instead of its white.
void add_edge(ThemePicker* picker, bool left) {
    Widget* edge = widget_alloc(&picker->base);
    widget_set_width(edge, kEdgeWidth);
    widget_set_height(edge, kEdgeHeight);
    widget_set_align(edge, left ? AlignLeftMid : AlignRightMid);
    widget_set_blend_mode(edge, WidgetBlendModeMultiply);
    // The style keeps only a pointer to the gradient, so it has to live as long as the edge; that
    // is why it sits in the picker and not on the stack.
    lv_grad_dsc_t& grad = picker->edge_gradients[left ? 0 : 1];
    grad = {};
    // Under multiplication white leaves the theme unchanged and black hides it, so the black stop
    // is the one at the outer side.
    grad.stops[0] = {left ? lv_color_black() : lv_color_white(), LV_OPA_COVER, 0};
    grad.stops[1] = {left ? lv_color_white() : lv_color_black(), LV_OPA_COVER, 255};
    grad.stops_count = 2;
    grad.dir = LV_GRAD_DIR_HOR;
    lv_obj_set_style_bg_opa(&edge->base, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_grad(&edge->base, &grad, LV_PART_MAIN);

    // Created after the edge, so it is drawn on top of it.
    Label* arrow = label_alloc(&picker->base);
    label_set_text(arrow, left ? "<" : ">");
    label_set_text_color(arrow, color_hex_to_rgb(0xFFFFFF));
    Widget* arrow_base = label_get_base(arrow);
    widget_set_padding(arrow_base, 1, 1, 0, 0);
    widget_set_align(arrow_base, left ? AlignLeftMid : AlignRightMid);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* picker = reinterpret_cast<ThemePicker*>(obj);
    picker->image = image_alloc(&picker->base);
    widget_set_align(image_get_base(picker->image), AlignCenter);
    widget_set_visible(image_get_base(picker->image), false);
    picker->anim_player = anim_player_alloc(&picker->base);
    widget_set_align(anim_player_get_base(picker->anim_player), AlignCenter);
    widget_set_visible(anim_player_get_base(picker->anim_player), false);
    // The edges come after the image and the player because LVGL draws later children over earlier
    // ones.
    add_edge(picker, true);
    add_edge(picker, false);
    picker->model = nullptr;
    picker->current_idx = 0;
    picker->callback = nullptr;
    picker->callback_context = nullptr;
    widget_set_input_feed_callback(&picker->base, on_input);
}

} // namespace

extern "C" const lv_obj_class_t theme_picker_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-theme-picker",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ThemePicker),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

ThemePicker* theme_picker_alloc(Widget* parent) {
    return widget_create<ThemePicker>(&theme_picker_class, parent);
}

void theme_picker_free(ThemePicker* picker) {
    lv_obj_delete(&checked(picker)->base.base);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    return &checked(picker)->base;
}

// Starts again at the first entry. Only the pointer is kept and no code here frees the model, so
// the caller must keep it alive while it is set. A null model is accepted: the last theme stays on
// screen and keys are no longer taken.
void theme_picker_set_model(ThemePicker* picker, ThemePickerModel* model) {
    checked(picker)->model = model;
    picker->current_idx = 0;
    show_current(picker);
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    checked(picker)->callback = callback;
    picker->callback_context = context;
}

// Shows the entry without calling the callback. A missing model or an index past the end stops the
// system, so with an empty model no index is valid.
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index) {
    checked(picker);
    vexo_check(picker->model != nullptr && index < theme_picker_model_get_item_count(picker->model));
    picker->current_idx = index;
    show_current(picker);
}

} // extern "C"
