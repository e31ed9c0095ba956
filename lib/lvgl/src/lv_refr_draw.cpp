// The object renderer: draws a display's layers, object by object, into its buffer. Every render
// of an area repaints it whole, which is cheap on these small displays.

#include "lv_draw_sw.h"
#include "lv_obj_draw.h"

namespace {

// A bar counts as absent when its area is inverted (x2 below x1, or y2 below y1), so the loop has
// to test both areas before drawing.
void draw_scrollbars(lv_layer_t* layer, lv_obj_t* obj) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    dsc.border_width = 0;
    for(const lv_area_t* a : {&hor, &ver}) {
        if(a->x2 >= a->x1 && a->y2 >= a->y1) lv_draw_rect(layer, &dsc, a);
    }
}

// Declared ahead because drawing an object and drawing its children call each other.
void draw_obj(lv_layer_t* layer, lv_obj_t* obj);

// Children are drawn in index order, so a later sibling covers an earlier one.
void draw_children(lv_layer_t* layer, lv_obj_t* obj) {
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) draw_obj(layer, lv_obj_get_child(obj, static_cast<int32_t>(i)));
}

void draw_obj(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    const bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    lv_area_t visible;
    // An object outside the clip is skipped with its whole subtree, unless its overflow is
    // visible, since its children may then still reach into the clip.
    if(!lv_area_intersect(&visible, &obj->coords, &layer->_clip_area) && !overflow) return;
    const lv_opa_t opa = lv_obj_get_style_opa(obj, LV_PART_MAIN);
    if(opa <= LV_OPA_MIN) return;
    const lv_blend_mode_t mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);

    /* Translucent or blended objects are drawn whole into a layer that is then blended once, so
     * their own overlapping parts do not show through each other. */
    lv_layer_t tmp;
    lv_layer_t* target = layer;
    const bool layered = opa < LV_OPA_MAX || mode != LV_BLEND_MODE_NORMAL;
    if(layered) {
        // With visible overflow the temporary layer must span the whole clip, because children may
        // draw outside the object. Otherwise the visible part is enough and keeps the layer small.
        lv_draw_sw_layer_create(&tmp, overflow ? &layer->_clip_area : &visible);
        target = &tmp;
    }

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    const bool clip_corner = lv_obj_get_style_clip_corner(obj, LV_PART_MAIN) && dsc.radius > 0;
    const int32_t border_width = dsc.border_width;
    if(clip_corner) dsc.border_width = 0; /* the border goes over the clipped children */
    lv_draw_rect(target, &dsc, &obj->coords);
    // Sent after the background and before the children, so what a handler such as the span
    // group's draws lies between the two.
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, target);
    if(!lv_obj_is_valid(obj)) return;

    const lv_area_t saved_clip = target->_clip_area;
    lv_area_t child_clip = target->_clip_area;
    // Visible overflow leaves the children the target's clip. Otherwise it shrinks to the object's
    // box, and an empty result skips the children.
    if(overflow || lv_area_intersect(&child_clip, &child_clip, &obj->coords)) {
        if(clip_corner) {
            lv_layer_t children;
            lv_draw_sw_layer_create(&children, &child_clip);
            draw_children(&children, obj);
            // The children are painted square into their own layer, then cut to the rounded box as
            // it is merged into the target.
            int32_t r = lv_draw_sw_clamp_radius(&obj->coords, dsc.radius);
            lv_draw_sw_layer_finish(&children, target, LV_OPA_COVER, LV_BLEND_MODE_NORMAL, &obj->coords, r);
        }
        else {
            target->_clip_area = child_clip;
            draw_children(target, obj);
            // The clip has to be put back before the border and scrollbars, which are drawn into
            // the same target.
            target->_clip_area = saved_clip;
        }
    }
    if(clip_corner && border_width > 0) {
        dsc.border_width = border_width;
        // The second pass reuses the descriptor for the border alone; an opaque background here
        // would cover the children.
        dsc.bg_opa = LV_OPA_TRANSP;
        lv_draw_rect(target, &dsc, &obj->coords);
    }
    draw_scrollbars(target, obj);

    // Done last, so that the background, children, border and scrollbars all get the opacity and
    // blend mode once, as one picture.
    if(layered) lv_draw_sw_layer_finish(&tmp, layer, opa, mode, nullptr, -1);
}

}  // namespace

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    dsc->radius = lv_obj_get_style_radius(obj, part);
    // The main part's blend mode is applied by draw_obj to the finished layer, so it is left
    // normal here to avoid blending twice.
    dsc->blend_mode = part == LV_PART_MAIN ? LV_BLEND_MODE_NORMAL : lv_obj_get_style_blend_mode(obj, part);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
    if(grad) {
        // A complete gradient descriptor takes precedence over the separate gradient properties,
        // which only build a two-stop one when it is absent.
        dsc->bg_grad = *grad;
    }
    else {
        lv_grad_dsc_t& g = dsc->bg_grad;
        g.dir = lv_obj_get_style_bg_grad_dir(obj, part);
        g.stops_count = 2;
        g.stops[0] = {dsc->bg_color, lv_obj_get_style_bg_main_opa(obj, part),
                      static_cast<uint8_t>(lv_obj_get_style_bg_main_stop(obj, part))};
        g.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part), lv_obj_get_style_bg_grad_opa(obj, part),
                      static_cast<uint8_t>(lv_obj_get_style_bg_grad_stop(obj, part))};
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
}

void lv_draw_sw_render(lv_display_t* disp, const lv_area_t* area) {
    uint8_t* buf = lv_display_get_active_buffer(disp);
    if(!buf) return;
    lv_color_format_t cf = lv_display_get_color_format(disp);
    /* Partial mode draws one area into a buffer of the area's size; the others the whole screen. */
    lv_area_t buf_area;
    lv_area_set(&buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    // For an area from (10, 5) to (19, 14) the buffer is then 10 by 10 pixels, and its first pixel
    // is screen position (10, 5).
    if(lv_display_get_render_mode(disp) == LV_DISPLAY_RENDER_MODE_PARTIAL) buf_area = *area;
    uint32_t w = lv_area_get_width(&buf_area), h = lv_area_get_height(&buf_area);
    uint32_t stride = lv_draw_buf_width_to_stride(w, cf);
    // Nothing is drawn when the rows would not fit in the display's buffer.
    if(stride == 0 || stride * h > lv_display_get_buf_size(disp)) return;

    lv_draw_buf_t draw_buf;
    lv_draw_buf_init(&draw_buf, w, h, cf, stride, buf, stride * h);
    lv_layer_t layer = {&draw_buf, buf_area, cf, *area};
    /* Where nothing is drawn the panel stays dark. */
    lv_draw_rect_dsc_t dark;
    lv_draw_rect_dsc_init(&dark);
    dark.bg_color = lv_color_black();
    lv_draw_rect(&layer, &dark, area);
    // The order is the stacking order, from the bottom layer to the system layer. Roots that are
    // null are skipped.
    for(lv_obj_t* root : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if(root) draw_obj(&layer, root);
    }
}
