/*
 * Shows the phases of an interval timer as a row of thin bars that is rebuilt from nothing on each
 * progress_view_set_progress call. That call drops the old bars and any pending scroll, picks
 * widths by cycle count, paints each bar as done or grey, and adds a child on top of one bar: a
 * shrinking grey cover for the running phase or a blinking highlight for the next. Late phases of
 * a row also start a delayed scroll. Nothing is kept between calls except the LVGL objects and
 * their animations.
 */
#include "progress_view_private.h"

#include <core/check.h>

#include <algorithm>
#include <iterator>

namespace {

constexpr int32_t kBarHeight = 3;
constexpr uint32_t kGrey = 0x656C6F;
// Phase indexes 0 to 5 leave the row at its start; index 6 is the first that scrolls.
constexpr uint32_t kScrollFrom = 5;
// The scroll aims this many bars past the current one, so upcoming phases show too.
constexpr uint32_t kScrollAhead = 7;

struct PhaseColours {
    uint32_t done_top;
    uint32_t done_bottom;
    uint32_t highlight_top;
    uint32_t highlight_bottom;
};

// Even bars are work phases, odd ones rest phases.
constexpr PhaseColours kPhases[2] = {
    {0xFF0002, 0x9B0000, 0xFE567A, 0xE80919},
    {0x00E96B, 0x00833D, 0x00FB91, 0x00FB91},
};

ProgressView* checked(ProgressView* view) {
    vexo_check(view != nullptr);
    return view;
}

lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = &widget_alloc(reinterpret_cast<Widget*>(parent))->base;
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    return obj;
}

void paint(lv_obj_t* obj, lv_color_t from, lv_color_t to, lv_grad_dir_t dir) {
    lv_obj_set_style_bg_color(obj, from, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(obj, to, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(obj, dir, LV_PART_MAIN);
}

void width_exec(void* var, int32_t width) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), width);
}

// The grey that covers the current phase shrinks toward the right, uncovering its colour.
void fill(lv_obj_t* bar, int32_t width) {
    lv_obj_t* cover = plain(bar);
    paint(cover, lv_color_hex(0x9FAAAF), lv_color_hex(kGrey), LV_GRAD_DIR_HOR);
    lv_obj_set_size(cover, width, kBarHeight);
    // The right edge stays fixed while the width falls to 0, so the colour below appears from the
    // left.
    lv_obj_set_align(cover, LV_ALIGN_RIGHT_MID);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, cover);
    lv_anim_set_exec_cb(&anim, width_exec);
    lv_anim_set_values(&anim, width, 0);
    lv_anim_set_delay(&anim, 1000);
    lv_anim_set_duration(&anim, 333);
    lv_anim_start(&anim);
}

// One blink: 500 ms up to the highlight, 1500 ms back down, each with its own curve.
void blink_exec(void* var, int32_t time) {
    int32_t opa;
    if (time < 500) {
        // The curve works in 1024ths, so time is scaled to 0 ... 1024 going in and the result to 0
        // ... 255 coming out. Time 0 gives 0, time 500 enters the other branch at 255, and time
        // 2000 ends at 0, so the repeat has no jump.
        opa = lv_cubic_bezier(time * 1024 / 500, 204, 0, 716, 1024) * 255 / 1024;
    } else {
        opa = 255 - lv_cubic_bezier((time - 500) * 1024 / 1500, 716, 0, 204, 1024) * 255 / 1024;
    }
    // The clamp comes before the cast because a value outside 0 ... 255 would wrap in the narrower
    // opacity type.
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(std::clamp(opa, 0, 255)), LV_PART_MAIN);
}

void blink(lv_obj_t* bar, const PhaseColours& colours) {
    lv_obj_t* highlight = plain(bar);
    paint(highlight, lv_color_hex(colours.highlight_top), lv_color_hex(colours.highlight_bottom), LV_GRAD_DIR_VER);
    lv_obj_set_size(highlight, LV_PCT(100), LV_PCT(100));
    // The highlight starts invisible, so the grey bar beneath shows until the first blink.
    lv_obj_set_style_opa(highlight, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, highlight);
    lv_anim_set_exec_cb(&anim, blink_exec);
    lv_anim_set_values(&anim, 0, 2000);
    lv_anim_set_delay(&anim, 1000);
    lv_anim_set_duration(&anim, 2000);
    lv_anim_set_repeat_count(&anim, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&anim);
}

void scroll_exec(void* var, int32_t x) {
    lv_obj_scroll_to_x(static_cast<lv_obj_t*>(var), x, LV_ANIM_OFF);
}

// Brings `bar` in at the right edge (or the row's start when it fits), after the scenes' pause.
void scroll_to(lv_obj_t* view, lv_obj_t* bar, bool animate) {
    // The bars were only just created; without a layout pass their positions and widths would not
    // be known yet.
    lv_obj_update_layout(view);
    // With 35 cycles, bar 13 starts at 7 x 6 + 6 x 3 + 13 gaps = 73 and is 3 wide, so a 72 pixel
    // row scrolls by 76 - 72 = 4.
    const int32_t target = std::max(0, lv_obj_get_x(bar) + lv_obj_get_width(bar) - lv_obj_get_content_width(view));
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, view);
    lv_anim_set_exec_cb(&anim, scroll_exec);
    lv_anim_set_values(&anim, lv_obj_get_scroll_x(view), target);
    lv_anim_set_delay(&anim, 600);
    lv_anim_set_early_apply(&anim, false);
    // Without animation the 600 ms delay still applies; the row then jumps instead of sliding.
    lv_anim_set_duration(&anim, animate ? 300 : 0);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_out);
    lv_anim_start(&anim);
}

void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    lv_obj_set_height(obj, kBarHeight);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // This one pixel gap is part of the sums behind the bar width table.
    lv_obj_set_style_pad_column(obj, 1, LV_PART_MAIN);
}

} // namespace

extern "C" const lv_obj_class_t progress_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ProgressViewBarWidths progress_view_bar_widths(uint32_t cycles_count) {
    // Indexed by cycle count. From 1 to 7 cycles the bars and gaps add up to 72 pixels: 3 cycles
    // give 3 x 18 + 2 x 7 + 4 = 72. Longer rows use 6 and 3 and overflow, 8 cycles taking 83.
    static constexpr ProgressViewBarWidths kWidths[] = {{72, 0}, {72, 0}, {31, 8}, {18, 7}, {12, 6}, {8, 6}, {7, 4}};
    return cycles_count < std::size(kWidths) ? kWidths[cycles_count] : ProgressViewBarWidths{6, 3};
}

extern "C" {

ProgressView* progress_view_alloc(Widget* parent) {
    return widget_create<ProgressView>(&progress_view_class, parent);
}

void progress_view_free(ProgressView* view) {
    lv_obj_delete(&checked(view)->base.base);
}

Widget* progress_view_get_base(ProgressView* view) {
    return &checked(view)->base;
}

void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next) {
    lv_obj_t* obj = &checked(view)->base.base;
    // This animation belongs to the row itself, so removing the bars would not end it and it would
    // scroll the new row.
    lv_anim_delete(obj, scroll_exec);
    lv_obj_clean(obj);
    lv_obj_scroll_to_x(obj, 0, LV_ANIM_OFF);
    if (cycles_count == 0) {
        return;
    }
    // There is no rest after the last work phase. Zero cycles must have returned by now, as the
    // subtraction would wrap.
    const uint32_t count = 2 * cycles_count - 1;
    const ProgressViewBarWidths widths = progress_view_bar_widths(cycles_count);
    for (uint32_t k = 0; k < count; k++) {
        const PhaseColours& colours = kPhases[k % 2];
        const int32_t width = k % 2 == 0 ? widths.work : widths.rest;
        lv_obj_t* bar = plain(obj);
        lv_obj_set_size(bar, width, kBarHeight);
        lv_obj_set_style_radius(bar, 1, LV_PART_MAIN);
        lv_obj_set_style_clip_corner(bar, true, LV_PART_MAIN);
        if (k <= interval_idx) {
            lv_color_t top = lv_color_hex(colours.done_top);
            lv_color_t bottom = lv_color_hex(colours.done_bottom);
            if (wait_next) {
                top = lv_color_darken(top, LV_OPA_50);
                bottom = lv_color_darken(bottom, LV_OPA_50);
            }
            paint(bar, top, bottom, LV_GRAD_DIR_VER);
        } else {
            lv_obj_set_style_bg_color(bar, lv_color_hex(kGrey), LV_PART_MAIN);
        }
        // The test against count - 1 also guards the addition: for the largest index, interval_idx
        // + 1 wraps to 0 and would make the first bar blink.
        if (k == interval_idx && !wait_next) {
            fill(bar, width);
        } else if (wait_next && interval_idx < count - 1 && k == interval_idx + 1) {
            blink(bar, colours);
        }
    }
    if (interval_idx > kScrollFrom) {
        const uint32_t last = count - 1;
        // The min keeps the subtraction from wrapping on short rows. With 35 cycles last is 68, so
        // index 6 shows bar 13, while any index from 61 on shows bar 68; the addition is thus
        // never reached with an index that could overflow.
        const uint32_t shown = interval_idx >= last - std::min(last, kScrollAhead) ? last : interval_idx + kScrollAhead;
        scroll_to(obj, lv_obj_get_child(obj, static_cast<int32_t>(shown)), !wait_next);
    }
}

} // extern "C"
