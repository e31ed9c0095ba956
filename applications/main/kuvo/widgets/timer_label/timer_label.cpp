/*
 * Shows the time left as digits over a small "LEFT", colours the digits in the last seconds, and
 * slides and fades itself in and out. The constructor builds the widget tree; setting the time
 * then picks text, font and colour together, and is what starts the countdown animations, so it is
 * expected to be called as the seconds pass. Colour and visibility run as separate animations that
 * do not disturb each other. The flags for hidden and condensed remember the last state, so a
 * repeated request changes nothing.
 */
#include "timer_label_private.h"

#include <core/check.h>

namespace {

constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 16;
constexpr int32_t kTextX = 10;
constexpr uint32_t kHour = 3600;
// Ten hours, 36000 s: from here the hours take two digits and the main text needs the narrower
// font.
constexpr uint32_t kCondensedFrom = 10 * kHour;
constexpr uint32_t kFadeAt = 4;
constexpr uint32_t kBlinkFrom = 3;

TimerLabel* checked(TimerLabel* label) {
    vexo_check(label != nullptr);
    return label;
}

// Color is filled from blue up, the lowest byte first: 0xFF6077 gives blue 0x77, green 0x60 and
// red 0xFF, with full alpha.
constexpr Color rgb(uint32_t hex) {
    return Color{static_cast<uint8_t>(hex), static_cast<uint8_t>(hex >> 8), static_cast<uint8_t>(hex >> 16), 0xFF};
}

lv_color_t to_lv(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

// Colours the digits and the superscript seconds; the "LEFT" line is not touched and stays white.
void apply_text_colour(TimerLabel* label, lv_color_t colour) {
    const Color c{colour.blue, colour.green, colour.red, 0xFF};
    label_set_text_color(label->main_label, c);
    label_set_text_color(label->seconds_label, c);
}

// 0 gives mix_from and 255 gives mix_to. The two colours are read from the label because the
// callback receives only one pointer and one number.
void colour_exec(void* var, int32_t value) {
    auto* label = static_cast<TimerLabel*>(var);
    apply_text_colour(label, lv_color_mix(label->mix_to, label->mix_from, static_cast<uint8_t>(value)));
}

// Runs one colour change, there and, with a back_ms above 0, back again. The mix colours are
// shared by whatever colour animation runs, so the old one is deleted before they are overwritten.
// Starting applies the from colour at once.
void start_colour(TimerLabel* label, lv_color_t from, lv_color_t to, uint32_t there_ms, uint32_t back_ms) {
    lv_anim_delete(label, colour_exec);
    label->mix_from = from;
    label->mix_to = to;
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, label);
    lv_anim_set_exec_cb(&anim, colour_exec);
    lv_anim_set_values(&anim, 0, 255);
    lv_anim_set_duration(&anim, there_ms);
    if (back_ms > 0) {
        lv_anim_set_reverse_duration(&anim, back_ms);
    }
    lv_anim_start(&anim);
}

void set_white(TimerLabel* label) {
    // A fade or blink left running would paint over the white at its next step.
    lv_anim_delete(label, colour_exec);
    apply_text_colour(label, lv_color_white());
}

void gradient_x_exec(void* var, int32_t x) {
    lv_obj_set_x(static_cast<lv_obj_t*>(var), x);
}

void text_opa_exec(void* var, int32_t opa) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(opa), LV_PART_MAIN);
}

// Moves the gradient between x 0 and x 40, just outside the widget's right edge, and the text
// between opaque and transparent. Asking for the state already chosen returns at once and lets a
// running animation finish, even when animate is false.
void set_visibility(TimerLabel* label, bool show, bool animate) {
    if (label->is_hidden == !show) {
        return;
    }
    label->is_hidden = !show;
    lv_obj_t* gradient = &label->bg_gradient->base;
    lv_obj_t* text = &flex_box_get_base(label->main_layout)->base;
    const int32_t gradient_x = show ? 0 : kWidth;
    const int32_t text_opa = show ? LV_OPA_COVER : LV_OPA_TRANSP;
    // Both old animations go before either path below, or they would overwrite the values set
    // directly.
    lv_anim_delete(gradient, gradient_x_exec);
    lv_anim_delete(text, text_opa_exec);
    if (!animate) {
        lv_obj_set_x(gradient, gradient_x);
        lv_obj_set_style_opa(text, text_opa, LV_PART_MAIN);
        return;
    }
    lv_anim_t slide;
    lv_anim_init(&slide);
    lv_anim_set_var(&slide, gradient);
    lv_anim_set_exec_cb(&slide, gradient_x_exec);
    // Starts from the gradient's last laid out position, so a show in the middle of a hide turns
    // round from there.
    lv_anim_set_values(&slide, lv_obj_get_x(gradient), gradient_x);
    lv_anim_set_duration(&slide, 667);
    lv_anim_set_path_cb(&slide, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&slide, 102, 512, 358, 1024);
    lv_anim_start(&slide);

    lv_anim_t fade;
    lv_anim_init(&fade);
    lv_anim_set_var(&fade, text);
    lv_anim_set_exec_cb(&fade, text_opa_exec);
    lv_anim_set_values(&fade, lv_obj_get_style_opa(text, LV_PART_MAIN), text_opa);
    // When showing, the text is complete after 250 + 333 = 583 ms, shortly before the slide ends
    // at 667; when hiding, it is gone after 333 ms while the gradient is still leaving.
    lv_anim_set_duration(&fade, 333);
    // The text comes back once the gradient has mostly slid in behind it.
    lv_anim_set_delay(&fade, show ? 250 : 0);
    // Keeps the fade from writing its start value before the delay is over.
    lv_anim_set_early_apply(&fade, false);
    lv_anim_start(&fade);
}

Label* white_label(Widget* parent, const char* font) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    return label;
}

// The gradient is created before the text so that it lies underneath. The text is a column: a row
// of digits and superscript seconds, with "LEFT" below it.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    auto* label = reinterpret_cast<TimerLabel*>(obj);
    widget_set_width(&label->base, kWidth);
    widget_set_height(&label->base, kHeight);
    widget_set_align(&label->base, AlignTopRight);

    label->bg_gradient = widget_alloc(&label->base);
    widget_set_width(label->bg_gradient, kWidth);
    widget_set_height(label->bg_gradient, kHeight);
    // Multiplying by white leaves the picture below as it is and multiplying by black darkens it
    // fully, so the gradient acts as a shade with a soft left edge.
    widget_set_blend_mode(label->bg_gradient, WidgetBlendModeMultiply);
    label->gradient = {};
    label->gradient.stops[0] = {lv_color_white(), LV_OPA_COVER, 0};
    // Stop positions run from 0 to 255, so black is reached at 63 / 255 * 40, about 10 px, which
    // is where the text begins.
    label->gradient.stops[1] = {lv_color_black(), LV_OPA_COVER, 63};
    label->gradient.stops_count = 2;
    label->gradient.dir = LV_GRAD_DIR_HOR;
    lv_obj_set_style_bg_opa(&label->bg_gradient->base, LV_OPA_COVER, LV_PART_MAIN);
    // The style keeps a pointer to the gradient, not a copy, so the descriptor has to live in the
    // label and not on the stack.
    lv_obj_set_style_bg_grad(&label->bg_gradient->base, &label->gradient, LV_PART_MAIN);
    widget_set_visible(label->bg_gradient, false);

    label->font_regular = TIMER_LABEL_FONT_REGULAR;
    label->font_condensed = TIMER_LABEL_FONT_CONDENSED;
    label->font_small_num = TIMER_LABEL_FONT_SUPERSCRIPT;

    label->main_layout = flex_box_alloc(&label->base);
    flex_box_set_flow(label->main_layout, FlexBoxFlowColumn);
    flex_box_set_align(label->main_layout, FlexBoxAlignStart, FlexBoxAlignStart);
    widget_set_pos(flex_box_get_base(label->main_layout), kTextX, 0);

    label->top_layout = flex_box_alloc(flex_box_get_base(label->main_layout));
    flex_box_set_flow(label->top_layout, FlexBoxFlowRow);
    flex_box_set_align(label->top_layout, FlexBoxAlignStart, FlexBoxAlignStart);
    flex_box_set_spacing(label->top_layout, 1);
    // The digits' font leaves two pixels below its baseline; one of them is kept so that "LEFT"
    // does not run into the digits.
    widget_set_margin(flex_box_get_base(label->top_layout), 0, 0, -1, -1);

    label->main_label = white_label(flex_box_get_base(label->top_layout), label->font_regular);
    label->seconds_label = white_label(flex_box_get_base(label->top_layout), label->font_small_num);
    widget_set_visible(label_get_base(label->seconds_label), false);
    label->bottom_label = white_label(flex_box_get_base(label->main_layout), TIMER_LABEL_FONT_TINY);
    label_set_text(label->bottom_label, "LEFT");

    // These have to agree with what was just built: gradient at x 0, opaque text and the regular
    // font. set_visibility and timer_label_set_time compare against them to decide whether there
    // is anything to change.
    label->is_hidden = false;
    label->is_condensed = false;
    label->countdown_base_color = kuvo_timer_label_presets[TimerLabelPresetWork].countdown_colors.base;
    label->countdown_blink_color = kuvo_timer_label_presets[TimerLabelPresetWork].countdown_colors.blink;
}

} // namespace

// Each entry gives the base colour and then the darker one the blink goes to. The order is that of
// the preset ids used as index.
extern "C" const TimerLabelPreset kuvo_timer_label_presets[TimerLabelPresetCount] = {
    {{rgb(0xFF6077), rgb(0x8B2939)}},
    {{rgb(0x3EC287), rgb(0x1D6344)}},
};

// The constructor replaces the full-size defaults with 40 by 16. No destructor is needed, since
// the label owns nothing but child objects.
extern "C" const lv_obj_class_t timer_label_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-timer-label",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TimerLabel),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" {

TimerLabel* timer_label_alloc(Widget* parent) {
    return widget_create<TimerLabel>(&timer_label_class, parent);
}

void timer_label_free(TimerLabel* label) {
    // Deleting the object also ends its animations; the colour animation is included because it
    // was started on the same address.
    lv_obj_delete(&checked(label)->base.base);
}

Widget* timer_label_get_base(TimerLabel* label) {
    return &checked(label)->base;
}

// Below an hour the text is minutes and seconds, 754 giving "12:34". From an hour on it is hours
// and minutes with the seconds as superscript: 35999 gives "9:59" and "59".
void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    checked(label);
    Widget* seconds_base = label_get_base(label->seconds_label);
    if (seconds < kHour) {
        // The casts make the arguments match %lu whatever type uint32_t is on the platform.
        label_set_text_fmt(label->main_label, "%02lu:%02lu", static_cast<unsigned long>(seconds / 60),
                           static_cast<unsigned long>(seconds % 60));
        widget_set_visible(seconds_base, false);
    } else {
        // The remainder is taken first: 35999 % 3600 = 3599, and 3599 / 60 = 59 minutes.
        label_set_text_fmt(label->main_label, "%lu:%02lu", static_cast<unsigned long>(seconds / kHour),
                           static_cast<unsigned long>(seconds % kHour / 60));
        label_set_text_fmt(label->seconds_label, "%02lu", static_cast<unsigned long>(seconds % 60));
        widget_set_visible(seconds_base, true);
    }
    const bool condensed = seconds >= kCondensedFrom;
    // The font is set only when the time crosses ten hours, in either direction.
    if (condensed != label->is_condensed) {
        label->is_condensed = condensed;
        label_set_font(label->main_label, condensed ? label->font_condensed : label->font_regular);
    }

    if (seconds > kFadeAt) {
        set_white(label);
    } else if (seconds == kFadeAt) {
        // A single fade from white to the base colour over the whole second, without a way back,
        // so the next second's blink starts from the colour reached here.
        start_colour(label, lv_color_white(), to_lv(label->countdown_base_color), 1000, 0);
    } else {
        // Base to blink colour in 333 ms and back in 667, one second in all. Each call with 3 or
        // less, 0 included, starts the blink anew.
        start_colour(label, to_lv(label->countdown_base_color), to_lv(label->countdown_blink_color), 333, 667);
    }
}

// Only stores the colours. They show from the next timer_label_set_time with 4 seconds or less; an
// animation already running keeps the colours it was started with.
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    checked(label);
    vexo_check(preset != nullptr);
    label->countdown_base_color = preset->countdown_colors.base;
    label->countdown_blink_color = preset->countdown_colors.blink;
}

// Independent of show and hide: those move the gradient even while it is invisible, so it is in
// the right place when enabled.
void timer_label_enable_background(TimerLabel* label, bool enable) {
    widget_set_visible(checked(label)->bg_gradient, enable);
}

void timer_label_show(TimerLabel* label, bool animate) {
    set_visibility(checked(label), true, animate);
}

void timer_label_hide(TimerLabel* label, bool animate) {
    set_visibility(checked(label), false, animate);
}

} // extern "C"
