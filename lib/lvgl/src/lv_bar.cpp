/*
 * Bars: a background (the object's main part) and an indicator whose length is the value's share
 * of the range. Animated values slide the indicator from the old to the new length. A gradient
 * on the indicator spans the whole bar and shows only where the indicator is.
 */

#include "lv_internal.h"

namespace {

// Keeps a bar's range and value and draws its indicator from them. lv_bar_set_value limits the
// value and hands it to set_value_with_anim, which stores it and may start an animation. That
// animation only records its progress in an lv_bar_anim_t and invalidates the object; draw_indic
// later turns the value or the progress into pixels. The range is stored with the smaller number
// as min_value, and val_reversed remembers that the caller gave it the other way round. The class
// descriptor connects construction, destruction and events to these functions.
constexpr int32_t kBarSizeMin = 4; /* the indicator's smallest thickness */

// The cast does no check, so the object must come from lv_bar_class, whose instance_size reserves
// room for an lv_bar_t.
lv_bar_t* as_bar(lv_obj_t* obj) { return reinterpret_cast<lv_bar_t*>(obj); }
const lv_bar_t* as_bar(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj); }

bool animating(const lv_bar_anim_t& a) { return a.anim_state != LV_BAR_ANIM_STATE_INV; }

// The value is progress between the start and end states, not a bar value; the lengths are worked
// out when drawing.
void anim_exec(void* var, int32_t value) {
    auto* a = static_cast<lv_bar_anim_t*>(var);
    a->anim_state = value;
    lv_obj_invalidate(a->bar);
}

// The address of the record tells which of the bar's two values it belongs to. Resetting the state
// makes drawing use that plain value again.
void anim_completed(lv_anim_t* anim) {
    auto* a = static_cast<lv_bar_anim_t*>(anim->var);
    lv_bar_t* bar = as_bar(a->bar);
    a->anim_state = LV_BAR_ANIM_STATE_INV;
    if(a == &bar->cur_value_anim) bar->cur_value = a->anim_end;
    else if(a == &bar->start_value_anim) bar->start_value = a->anim_end;
    lv_obj_invalidate(a->bar);
}

void init_anim(lv_obj_t* obj, lv_bar_anim_t* a) {
    a->bar = obj;
    a->anim_start = 0;
    a->anim_end = 0;
    a->anim_state = LV_BAR_ANIM_STATE_INV;
}

// The new value is stored immediately in both cases; with an animation only the drawn length lags
// behind, following the record in info.
void set_value_with_anim(lv_obj_t* obj, int32_t new_value, int32_t* value_ptr, lv_bar_anim_t* info, lv_anim_enable_t en) {
    /* Without an animation time the value is set at once, as LVGL 9.4 does. */
    if(en == LV_ANIM_OFF || lv_obj_get_style_anim_duration(obj, LV_PART_MAIN) == 0) {
        // A null exec callback matches every animation on this record.
        lv_anim_delete(info, nullptr);
        info->anim_state = LV_BAR_ANIM_STATE_INV;
        *value_ptr = new_value;
        lv_obj_invalidate(obj);
        init_anim(obj, info);
        return;
    }
    // Going from 20 to 80 records 20 and 80. If 50 is set before that finishes, the next slide is
    // recorded as 80 to 50.
    if(info->anim_state == LV_BAR_ANIM_STATE_INV) {
        info->anim_start = *value_ptr;
        info->anim_end = new_value;
    }
    else {
        /* A running animation: the next one starts from where it was going. */
        info->anim_start = info->anim_end;
        info->anim_end = new_value;
    }
    *value_ptr = new_value;
    lv_anim_delete(info, nullptr);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, info);
    lv_anim_set_exec_cb(&a, anim_exec);
    // The animation runs over fixed progress states, so the same callbacks serve any range of
    // values.
    lv_anim_set_values(&a, LV_BAR_ANIM_STATE_START, LV_BAR_ANIM_STATE_END);
    lv_anim_set_completed_cb(&a, anim_completed);
    lv_anim_set_duration(&a, lv_obj_get_style_anim_duration(obj, LV_PART_MAIN));
    lv_anim_start(&a);
}

/* The length (in pixels of `len`) a value takes, or where an animation has got to. */
int32_t value_length(const lv_bar_t* bar, int32_t len, int32_t range, int32_t value, const lv_bar_anim_t& a) {
    // With a length of 200 and a range of 0 to 100, the value 25 takes 50 pixels.
    if(!animating(a)) return len * (value - bar->min_value) / range;
    // Both ends are converted to pixels before interpolating. On that same bar, halfway from 20 to
    // 80 gives 40 + 120 / 2 = 100 pixels.
    const int32_t from = len * (a.anim_start - bar->min_value) / range;
    const int32_t to = len * (a.anim_end - bar->min_value) / range;
    return from + (to - from) * a.anim_state / LV_BAR_ANIM_STATE_END;
}

void draw_indic(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_bar_t* bar = as_bar(obj);
    lv_layer_t* layer = lv_event_get_layer(e);

    const lv_area_t bar_coords = obj->coords;
    const int32_t barw = lv_area_get_width(&bar_coords);
    const int32_t barh = lv_area_get_height(&bar_coords);
    int32_t range = bar->max_value - bar->min_value;
    // Equal limits would otherwise cause a division by zero in value_length.
    if(range == 0) range = 1;
    // The shape decides the direction; a square bar counts as horizontal.
    const bool hor = barw >= barh;

    // The area a full indicator would fill. Lengths, mirroring and the gradient are all measured
    // against it.
    lv_area_t max_area = bar_coords;
    max_area.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    max_area.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    max_area.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    max_area.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    // Padding can use up nearly all of the bar's thickness, so the indicator is centred again on
    // the middle of the bar.
    if(hor && lv_area_get_height(&max_area) < kBarSizeMin) {
        max_area.y1 = obj->coords.y1 + barh / 2 - kBarSizeMin / 2;
        max_area.y2 = max_area.y1 + kBarSizeMin;
    }
    else if(!hor && lv_area_get_width(&max_area) < kBarSizeMin) {
        max_area.x1 = obj->coords.x1 + barw / 2 - kBarSizeMin / 2;
        max_area.x2 = max_area.x1 + kBarSizeMin;
    }
    bar->indic_area = max_area;
    const int32_t indic_max_w = lv_area_get_width(&max_area);
    const int32_t indic_max_h = lv_area_get_height(&max_area);
    const int32_t len = hor ? indic_max_w : indic_max_h;

    const int32_t start_x = value_length(bar, len, range, bar->start_value, bar->start_value_anim);
    const int32_t cur_x = value_length(bar, len, range, bar->cur_value, bar->cur_value_anim);
    if(hor) {
        // The far end is set first because it is measured from the unshifted x1. Lengths of 100
        // and 20 leave an indicator 80 pixels long.
        bar->indic_area.x2 = bar->indic_area.x1 + cur_x - 1;
        bar->indic_area.x1 += start_x;
    }
    else {
        /* Vertical bars grow from the bottom. */
        bar->indic_area.y1 = bar->indic_area.y2 - cur_x + 1;
        // Moved only after y1 has been measured from the original bottom edge.
        bar->indic_area.y2 -= start_x;
    }
    /* A reversed range grows from the other end. */
    if(bar->val_reversed) {
        if(hor) {
            // Mirrors the indicator within max_area: in 10..109, an indicator at 10..39 moves to
            // 80..109. The new x1 waits in a local because the next line still needs the old one.
            const int32_t x1 = max_area.x2 - (bar->indic_area.x2 - max_area.x1);
            bar->indic_area.x2 = max_area.x2 - (bar->indic_area.x1 - max_area.x1);
            bar->indic_area.x1 = x1;
        }
        else {
            // The same mirroring vertically, so a reversed vertical bar grows down from the top.
            const int32_t y1 = max_area.y1 + (max_area.y2 - bar->indic_area.y2);
            bar->indic_area.y2 = max_area.y1 + (max_area.y2 - bar->indic_area.y1);
            bar->indic_area.y1 = y1;
        }
    }
    /* An indicator of a pixel or less is not drawn (LVGL 9.4). */
    if(hor ? lv_area_get_width(&bar->indic_area) <= 1 : lv_area_get_height(&bar->indic_area) <= 1) return;

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.layer = layer;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    int32_t indic_radius = dsc.radius;
    const int32_t short_side = LV_MIN(indic_max_w, indic_max_h);
    // The limit comes from the full-length area, not from the indicator's present length.
    if(indic_radius > short_side >> 1) indic_radius = short_side >> 1;
    dsc.radius = indic_radius;

    lv_area_t indic_clip;
    // Only the overlap test matters here: an indicator wholly outside the clip area needs no
    // drawing or layer.
    if(!lv_area_intersect(&indic_clip, &bar->indic_area, &layer->_clip_area)) return;
    /* The indicator stays inside the background's rounded corners; one rounded at least as much
     * is inside them already (masking it twice would fade its corners twice). */
    int32_t bg_radius = lv_obj_get_style_radius(obj, LV_PART_MAIN);
    bg_radius = LV_MIN(bg_radius, LV_MIN(barw, barh) >> 1);
    if(indic_radius >= bg_radius) bg_radius = 0;
    const bool grad = dsc.bg_grad.dir != LV_GRAD_DIR_NONE;
    // With no gradient to cut and no background corners to respect, the rectangle is drawn
    // directly, without the cost of a layer.
    if(!grad && bg_radius <= 0) {
        lv_draw_rect(layer, &dsc, &bar->indic_area);
        return;
    }
    // The layer covers just the indicator's area, so anything drawn beyond it is cut off.
    lv_layer_t* indic_layer = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &bar->indic_area);
    // If no layer can be made, the indicator is left out of this drawing pass.
    if(!indic_layer) return;
    lv_draw_mask_rect_dsc_t mask;
    lv_draw_mask_rect_dsc_init(&mask);
    if(grad) {
        /* The gradient over the whole bar, cut to the indicator's rounded shape by the mask:
         * rounded twice its corners would fade twice. */
        dsc.radius = 0;
        // Drawing over max_area ties each colour to a place on the bar, so a changing value
        // uncovers the gradient instead of stretching it.
        lv_draw_rect(indic_layer, &dsc, &max_area);
        mask.area = bar->indic_area;
        mask.radius = indic_radius;
        lv_draw_mask_rect(indic_layer, &mask);
    }
    else {
        lv_draw_rect(indic_layer, &dsc, &bar->indic_area);
    }
    if(bg_radius > 0) {
        // The descriptor is reused for a second mask, this time in the shape of the bar's
        // background.
        mask.area = bar_coords;
        mask.radius = bg_radius;
        lv_draw_mask_rect(indic_layer, &mask);
    }
    lv_draw_image_dsc_t layer_dsc;
    lv_draw_image_dsc_init(&layer_dsc);
    layer_dsc.src = indic_layer;
    // The layer goes back to the area it was created for, after all drawing and masking on it has
    // been issued.
    lv_draw_layer(layer, &layer_dsc, &bar->indic_area);
}

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = as_bar(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->start_value = 0;
    bar->cur_value = 0;
    bar->indic_area = {0, 0, 0, 0};
    // Both records are marked idle, so drawing and lv_bar_get_value use the plain values until an
    // animation starts.
    init_anim(obj, &bar->cur_value_anim);
    init_anim(obj, &bar->start_value_anim);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_bar_set_value(obj, 0, LV_ANIM_OFF);
}

// The animations point at records inside the bar, so they must be gone before its memory is.
void bar_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = as_bar(obj);
    lv_anim_delete(&bar->cur_value_anim, nullptr);
    lv_anim_delete(&bar->start_value_anim, nullptr);
}

void bar_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first, and any result other than OK ends the handling here.
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        /* An indicator larger than the background (negative padding) draws outside it. */
        int32_t* s = static_cast<int32_t*>(lv_event_get_param(e));
        // The most negative padding decides: paddings of 0, 0, -6 and -2 give 6 extra pixels. If
        // all are positive the result is negative and is raised to 0 below.
        int32_t pad = -LV_MIN(LV_MIN(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), lv_obj_get_style_pad_right(obj, LV_PART_MAIN)),
                              LV_MIN(lv_obj_get_style_pad_top(obj, LV_PART_MAIN), lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN)));
        pad = LV_MAX(pad, 0);
        *s = LV_MAX(*s, pad + lv_obj_calculate_ext_draw_size(obj, LV_PART_INDICATOR));
    }
    else if(code == LV_EVENT_DRAW_MAIN) {
        // Runs after the base class has handled the same event, so the indicator lies on top of
        // the background.
        draw_indic(e);
    }
}

}  // namespace

// The default size is much wider than tall, so a new bar is horizontal unless a style or size
// changes that.
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = bar_destructor,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "lv_bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The value is held within the range and never falls below start_value. The second comparison
// catches requests that only become equal after limiting: at 100 in a range up to 100, asking for
// 130 changes nothing and starts no animation.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_t* bar = as_bar(obj);
    if(bar->cur_value == value) return;
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    if(value < bar->start_value) value = bar->start_value;
    if(bar->cur_value == value) return;
    set_value_with_anim(obj, value, &bar->cur_value, &bar->cur_value_anim, anim);
}

// A call with 100 and 0 stores 0 as min_value and 100 as max_value and sets val_reversed, so the
// length calculations always see a non-negative range. A changed range also puts start_value back
// to the lower limit.
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    bar->val_reversed = min > max;
    const int32_t real_min = bar->val_reversed ? max : min;
    const int32_t real_max = bar->val_reversed ? min : max;
    if(bar->min_value == real_min && bar->max_value == real_max) return;
    bar->max_value = real_max;
    bar->min_value = real_min;
    bar->start_value = real_min;
    if(bar->cur_value > real_max) {
        bar->cur_value = real_max;
        lv_bar_set_value(obj, bar->cur_value, LV_ANIM_OFF);
    }
    if(bar->cur_value < real_min) {
        bar->cur_value = real_min;
        lv_bar_set_value(obj, bar->cur_value, LV_ANIM_OFF);
    }
    lv_obj_invalidate(obj);
}

// Passes the other limit as the caller knows it. After a range of 100 to 0, the caller's maximum
// is in min_value, so a new minimum of 50 becomes a range of 50 to 0.
void lv_bar_set_min_value(lv_obj_t* obj, int32_t min) {
    const lv_bar_t* bar = as_bar(obj);
    lv_bar_set_range(obj, min, bar->val_reversed ? bar->min_value : bar->max_value);
}

void lv_bar_set_max_value(lv_obj_t* obj, int32_t max) {
    const lv_bar_t* bar = as_bar(obj);
    lv_bar_set_range(obj, bar->val_reversed ? bar->max_value : bar->min_value, max);
}

// During an animation this is the value being moved to, not the one currently drawn.
int32_t lv_bar_get_value(const lv_obj_t* obj) {
    const lv_bar_t* bar = as_bar(obj);
    return animating(bar->cur_value_anim) ? bar->cur_value_anim.anim_end : bar->cur_value;
}

// Undoes the swap made in lv_bar_set_range: after a range of 100 to 0 the minimum is reported as
// 100.
int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    const lv_bar_t* bar = as_bar(obj);
    return bar->val_reversed ? bar->max_value : bar->min_value;
}

int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    const lv_bar_t* bar = as_bar(obj);
    return bar->val_reversed ? bar->min_value : bar->max_value;
}
