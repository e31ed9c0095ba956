/*
 * The refresh: invalidated areas, the refresh timer that lays out, draws and flushes them, and
 * the drawing of the object tree (with the base class's own drawing) into a layer.
 */

#include "lv_draw_private.h"
#include "lv_internal.h"

namespace {

/* The object covers the whole area opaquely (with what is above it drawn from it on), or NULL. */
lv_obj_t* get_top_obj(const lv_area_t* area, lv_obj_t* obj) {
    // Each of these early returns drops the whole subtree, not just the object: the children of a
    // hidden, layered or partly transparent object cannot be drawn on their own without losing
    // what the parent does to them.
    if(!lv_area_is_in(area, &obj->coords, 0)) return nullptr;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return nullptr;
    if(lv_obj_get_layer_type(obj) != 0) return nullptr;
    if(lv_obj_get_style_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) return nullptr;
    lv_cover_check_info_t info;
    info.res = LV_COVER_RES_COVER;
    info.area = area;
    lv_obj_send_event(obj, LV_EVENT_COVER_CHECK, &info);
    // MASKED also rules out the children, while NOT_COVER rules out only the object itself: an
    // opaque child of a see-through parent can still be found below.
    if(info.res == LV_COVER_RES_MASKED) return nullptr;
    lv_obj_t* found = nullptr;
    // Later children are drawn over earlier ones, so the search runs from the last to the first.
    // The first hit is the one that hides the most, and drawing can start there.
    for(int32_t i = static_cast<int32_t>(lv_obj_child_cnt(obj)) - 1; i >= 0; i--) {
        found = get_top_obj(area, lv_obj_child(obj, static_cast<uint32_t>(i)));
        if(found) break;
    }
    if(!found && info.res == LV_COVER_RES_COVER) found = obj;
    return found;
}

/* Most objects have nobody listening to the stages' BEGIN and END events; sending them anyway
 * is a good part of drawing an object. */
void send_draw_stage_edge(lv_obj_t* obj, lv_event_code_t code, lv_layer_t* layer) {
    if(lv_obj_draw_stage_is_heard(obj, code)) lv_obj_send_event(obj, code, layer);
}

// The post stage comes after an object's children. lv_obj_redraw calls this for objects it draws
// in full, and refr_obj_and_children for the ancestors of the starting object, whose main stage is
// left out.
void send_post(lv_obj_t* obj, lv_layer_t* layer) {
    send_draw_stage_edge(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    send_draw_stage_edge(obj, LV_EVENT_DRAW_POST_END, layer);
}

// Declared ahead because drawing is recursive: refr_obj leads to lv_obj_redraw, which draws the
// children through refr_obj again, directly or by way of redraw_children_clipped.
void refr_obj(lv_layer_t* layer, lv_obj_t* obj);

/* Draws the children into `layer` with the parent's rounded corners cut away: the corner bands
 * go through layers masked by the rounded rectangle, the middle band is drawn straight. */
void redraw_children_clipped(lv_layer_t* layer, lv_obj_t* obj, const lv_area_t* clip_children, int32_t radius) {
    // The band height is capped at half the shorter side so that the two bands cannot overlap. An
    // object of 100 x 40 with radius 50 gets rout 20: the bottom 20 rows, the top 20 rows and an
    // empty middle, which the intersection below then skips.
    const int32_t short_side = LV_MIN(lv_area_get_width(&obj->coords), lv_area_get_height(&obj->coords));
    const int32_t rout = LV_MIN(radius, short_side >> 1);
    const uint32_t child_cnt = lv_obj_child_cnt(obj);
    lv_area_t bands[2] = {obj->coords, obj->coords};
    bands[0].y1 = bands[0].y2 - rout + 1; /* bottom first, as LVGL draws them */
    bands[1].y2 = bands[1].y1 + rout - 1;
    for(lv_area_t band : bands) {
        if(!lv_area_intersect(&band, &band, clip_children)) continue;
        lv_layer_t* child_layer = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &band);
        if(!child_layer) continue;
        for(uint32_t i = 0; i < child_cnt; i++) refr_obj(child_layer, lv_obj_child(obj, i));
        lv_draw_mask_rect_dsc_t mask;
        lv_draw_mask_rect_dsc_init(&mask);
        // The mask is the rectangle of the whole object, not of the band, so only the object's own
        // corners are cut and the edge where a band meets the middle stays straight.
        mask.area = obj->coords;
        mask.radius = radius;
        lv_draw_mask_rect(child_layer, &mask);
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        dsc.src = child_layer;
        lv_draw_layer(layer, &dsc, &band);
    }
    lv_area_t mid = obj->coords;
    mid.y1 += rout;
    mid.y2 -= rout;
    if(lv_area_intersect(&mid, &mid, clip_children)) {
        // The clip is left at the middle band on return; lv_obj_redraw sets it again before the
        // post stage.
        layer->_clip_area = mid;
        for(uint32_t i = 0; i < child_cnt; i++) refr_obj(layer, lv_obj_child(obj, i));
    }
}

/* An object drawn through a layer (opacity, blend mode): drawn whole into an ARGB8888 layer that
 * is blended once. */
void refr_obj_layered(lv_layer_t* layer, lv_obj_t* obj) {
    // The layer spans the object with its extra draw size, so that what it draws outside its
    // coordinates is kept, but no more than the current clip. An object wholly outside the clip
    // returns before a layer is created.
    lv_area_t area = obj->coords;
    const int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&area, ext, ext);
    if(!lv_area_intersect(&area, &area, &layer->_clip_area)) return;
    const lv_blend_mode_t mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    /* LVGL 9.4 composites nothing of a blend-mode layer one pixel high (a 1 x 1 object, a hairline
     * bar): its screens are meant to look the same here. */
    if(mode != LV_BLEND_MODE_NORMAL && lv_area_get_height(&area) == 1) return;
    lv_layer_t* new_layer = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &area);
    if(!new_layer) return;
    // This calls lv_obj_redraw and not refr_obj, which would find the same layer type again and
    // recurse without end.
    lv_obj_redraw(new_layer, obj);
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.opa = LV_OPA_COVER;
    dsc.blend_mode = mode;
    dsc.src = new_layer;
    lv_draw_layer(layer, &dsc, &area);
}

void refr_obj(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_get_layer_type(obj) == 0) lv_obj_redraw(layer, obj);
    else refr_obj_layered(layer, obj);
}

/* Draws `top_obj`, then what lies above it: its younger siblings and those of its ancestors. */
void refr_obj_and_children(lv_display_t* disp, lv_layer_t* layer, lv_obj_t* top_obj) {
    // A null start falls back to the active screen; without a screen nothing is drawn.
    if(!top_obj) top_obj = disp->act_scr;
    if(!top_obj) return;
    refr_obj(layer, top_obj);
    // Climbs from the starting object to its root. `border` is the child the climb came from, and
    // only siblings after it are drawn, since the earlier ones lie beneath. With children A, B, C
    // and B as the border, C is drawn, then the parent's post stage, and the parent becomes the
    // border one level up.
    lv_obj_t* border = top_obj;
    for(lv_obj_t* parent = top_obj->parent; parent; parent = parent->parent) {
        bool go = false;
        for(uint32_t i = 0; i < lv_obj_child_cnt(parent); i++) {
            lv_obj_t* child = lv_obj_child(parent, i);
            if(!go) go = child == border;
            else refr_obj(layer, child);
        }
        send_post(parent, layer);
        border = parent;
    }
}

void wait_for_flushing(lv_display_t* disp) {
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_START, nullptr);
    /* The driver may finish from another thread. */
    while(lv_atomic_load(&disp->flushing)) {
    }
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_FINISH, nullptr);
}

void flush(lv_display_t* disp, const lv_area_t* area) {
    // Both flags are needed: last_area marks the last area of the refresh, last_part the last band
    // of the area being drawn. An area cut into three bands therefore has `last` set on its third
    // band, and only if it is also the last area.
    const int last = disp->last_area && disp->last_part ? 1 : 0;
    if(last) lv_draw_layer_finish_last(&disp->layer);
    else lv_draw_layer_finish(&disp->layer);
    // With two buffers the wait comes after the drawing, so that one is drawn while the driver
    // still sends the other. With a single buffer, refr_area_part has already waited before
    // drawing.
    if(lv_display_is_double_buffered(disp)) wait_for_flushing(disp);
    // Both values are stored before flush_cb runs, as the driver may report the end from inside
    // the callback; storing them afterwards would overwrite that report and the next wait would
    // not end.
    lv_atomic_store(&disp->flushing_last, last);
    /* Without a driver nobody would ever report the flush done. */
    lv_atomic_store(&disp->flushing, disp->flush_cb ? 1 : 0);
    if(disp->flush_cb) {
        // The events and the driver get a copy, so whatever they write to it does not reach the
        // layer's clip area or the band being drawn.
        lv_area_t a = *area;
        lv_display_send_event(disp, LV_EVENT_FLUSH_START, &a);
        disp->flush_cb(disp, &a, disp->layer.draw_buf->data);
        lv_display_send_event(disp, LV_EVENT_FLUSH_FINISH, &a);
    }
    /* Direct mode swaps only after the last area, as the others are drawn in the same buffer. */
    if(lv_display_is_double_buffered(disp) && (disp->render_mode != LV_DISPLAY_RENDER_MODE_DIRECT || last)) {
        // From here on drawing goes to the other buffer, while the driver may still be reading
        // this one.
        disp->buf_act = disp->buf_act == &disp->buf_1 ? &disp->buf_2 : &disp->buf_1;
    }
}

void refr_area_part(lv_display_t* disp, lv_layer_t* layer, const lv_area_t* refreshed) {
    // A single buffer may still be in the driver's hands, and drawing now would change pixels that
    // are being sent.
    if(!lv_display_is_double_buffered(disp)) wait_for_flushing(disp);
    if(lv_color_format_has_alpha(disp->color_format)) lv_draw_buf_clear(layer->draw_buf, nullptr);
    // Looks for the topmost object that hides everything beneath it within the clip, so that the
    // drawing can start there instead of at the screen.
    lv_obj_t* top_act_scr = disp->act_scr ? get_top_obj(&layer->_clip_area, disp->act_scr) : nullptr;
    /* The bottom layer shows only where the screen does not cover. */
    if(!top_act_scr) refr_obj_and_children(disp, layer, disp->bottom_layer);
    // The order of these calls is the stacking order: the screen, then the top layer, then the
    // system layer over both.
    refr_obj_and_children(disp, layer, top_act_scr ? top_act_scr : disp->act_scr);
    refr_obj_and_children(disp, layer, disp->top_layer);
    refr_obj_and_children(disp, layer, disp->sys_layer);
    flush(disp, refreshed);
}

void refr_area(lv_display_t* disp, const lv_area_t* area) {
    lv_layer_t* layer = &disp->layer;
    lv_layer_reset(layer);
    layer->draw_buf = disp->buf_act;
    layer->color_format = disp->color_format;
    lv_area_t disp_area;
    lv_area_set(&disp_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    if(disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL) {
        /* The buffer is the whole screen: draw at absolute coordinates. */
        layer->buf_area = disp_area;
        // In full mode the area passed in is ignored: the whole screen is one part, and therefore
        // also the last one.
        if(disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
            disp->last_part = 1;
            layer->_clip_area = disp_area;
        }
        else {
            // In direct mode an area is drawn in one piece, so its only part is the last exactly
            // when the area is.
            disp->last_part = disp->last_area;
            layer->_clip_area = *area;
        }
        layer->phy_clip_area = layer->_clip_area;
        refr_area_part(disp, layer, &layer->_clip_area);
        return;
    }
    /* A buffer of some rows: the area in bands of as many rows. */
    const int32_t w = lv_area_get_width(area);
    const int32_t max_rows = static_cast<int32_t>(disp->buf_act->header.h);
    const int32_t rows = LV_MIN(max_rows, lv_area_get_height(area));
    // With 40 rows to a band, an area of rows 0 to 99 is drawn as 0 to 39, 40 to 79 and 80 to 99.
    // The minimum cuts the last band at the area's end, and only that band can carry last_area on
    // to last_part.
    for(int32_t y = area->y1; y <= area->y2; y += rows) {
        lv_area_t part;
        lv_area_set(&part, area->x1, y, area->x2, LV_MIN(area->y2, y + rows - 1));
        disp->last_part = part.y2 == area->y2 ? disp->last_area : 0;
        // Read anew for each band, because flush swaps buf_act when there are two buffers.
        lv_draw_buf_t* buf = disp->buf_act;
        const uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), disp->color_format);
        // Gives the same memory the shape of this band: its width, its height and a stride worked
        // out from that width. The layer's buf_area is set to the band below, so that objects can
        // go on drawing at absolute coordinates.
        lv_draw_buf_init(buf, static_cast<uint32_t>(w), static_cast<uint32_t>(lv_area_get_height(&part)),
                         disp->color_format, stride, buf->data, buf->data_size);
        lv_layer_reset(layer);
        layer->draw_buf = buf;
        layer->color_format = disp->color_format;
        layer->buf_area = part;
        layer->_clip_area = part;
        layer->phy_clip_area = part;
        refr_area_part(disp, layer, &part);
    }
}

/* Joins areas that overlap when their bounding box is smaller than the two apart. */
void join_areas(lv_display_t* disp) {
    // Two 10 x 10 areas that overlap by half have a bounding box of 15 x 10: 150 pixels against
    // 200 apart, so they are joined. If they share just a corner pixel, the box is 19 x 19, 361
    // pixels against 200, and they stay separate.
    for(uint32_t join_in = 0; join_in < disp->inv_p; join_in++) {
        if(disp->inv_area_joined[join_in]) continue;
        for(uint32_t join_from = 0; join_from < disp->inv_p; join_from++) {
            if(disp->inv_area_joined[join_from] || join_in == join_from) continue;
            if(!lv_area_is_on(&disp->inv_areas[join_in], &disp->inv_areas[join_from])) continue;
            lv_area_t joined;
            lv_area_join(&joined, &disp->inv_areas[join_in], &disp->inv_areas[join_from]);
            if(lv_area_get_size(&joined) <
               lv_area_get_size(&disp->inv_areas[join_in]) + lv_area_get_size(&disp->inv_areas[join_from])) {
                // The grown area replaces join_in and is compared with the entries still to come.
                // The other entry stays in the array and is only flagged, so indices do not shift
                // during the loops.
                disp->inv_areas[join_in] = joined;
                disp->inv_area_joined[join_from] = 1;
            }
        }
    }
}

void refr_invalid_areas(lv_display_t* disp) {
    if(disp->inv_p == 0) return;
    // The last area that was not joined into another has to be known before drawing starts, since
    // flush tells the driver which flush ends the refresh. The final entry of the array may itself
    // have been joined.
    int32_t last_i = 0;
    for(int32_t i = static_cast<int32_t>(disp->inv_p) - 1; i >= 0; i--) {
        if(!disp->inv_area_joined[i]) {
            last_i = i;
            break;
        }
    }
    lv_display_send_event(disp, LV_EVENT_RENDER_START, nullptr);
    disp->last_area = 0;
    disp->last_part = 0;
    // While this is set lv_inv_area asserts, so handlers of drawing events must not invalidate
    // anything.
    disp->rendering_in_progress = 1;
    for(int32_t i = 0; i < static_cast<int32_t>(disp->inv_p); i++) {
        if(disp->inv_area_joined[i]) continue;
        if(i == last_i) disp->last_area = 1;
        disp->last_part = 0;
        refr_area(disp, &disp->inv_areas[i]);
    }
    disp->rendering_in_progress = 0;
    lv_display_send_event(disp, LV_EVENT_RENDER_READY, nullptr);
}

}  // namespace

void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if(!disp) disp = lv_display_get_default();
    if(!disp || !lv_display_is_invalidation_enabled(disp)) return;
    /* Changing objects while they are drawn would tear the frame. */
    LV_ASSERT(!disp->rendering_in_progress);
    if(!area_p) {
        // A null area discards what is pending instead of adding to it.
        disp->inv_p = 0;
        return;
    }
    lv_area_t scr_area;
    lv_area_set(&scr_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    lv_area_t com_area;
    if(!lv_area_intersect(&com_area, area_p, &scr_area)) return;
    if(disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
        // Full mode needs no list, as any change redraws the whole screen. The INVALIDATE_AREA
        // event below is not sent in this mode.
        disp->inv_areas[0] = scr_area;
        disp->inv_p = 1;
        lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, nullptr);
        return;
    }
    // Handlers get a pointer to com_area and may change it, for instance to round it to what a
    // panel can address. Any result but LV_RESULT_OK drops the area.
    if(lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &com_area) != LV_RESULT_OK) return;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        // Already inside a pending area. No new request is needed, as one was sent when that area
        // was added.
        if(lv_area_is_in(&com_area, &disp->inv_areas[i], 0)) return;
    }
    if(disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p] = com_area;
    }
    else {
        /* No room for more pieces: the whole screen. */
        disp->inv_p = 0;
        // The count was just set to 0, so the increment below leaves this as the single entry; the
        // screen contains all the areas it replaces.
        disp->inv_areas[0] = scr_area;
    }
    disp->inv_p++;
    lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, nullptr);
}

void lv_display_refr_timer(lv_timer_t* tmr) {
    lv_display_t* disp = tmr ? static_cast<lv_display_t*>(lv_timer_get_user_data(tmr)) : lv_display_get_default();
    if(!disp) return;
    /* Only another invalidation or layout change runs the timer again. */
    if(tmr) lv_timer_pause(tmr);
    // The previous value is put back at the end, so a refresh started during another one leaves
    // lv_refr_get_disp_refreshing right for the outer one.
    lv_display_t* prev_refresh = lv_global.disp_refresh;
    lv_global.disp_refresh = disp;
    lv_display_send_event(disp, LV_EVENT_REFR_START, nullptr);
    // Layouts are settled before the areas are joined and drawn: moving an object can invalidate
    // more areas, which belong in this refresh and are not allowed once rendering has begun.
    for(lv_obj_t* root : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if(root) lv_obj_update_layout(root);
    }
    if(!disp->act_scr) {
        // Without an active screen nothing is drawn and the pending areas are dropped.
        disp->inv_p = 0;
    }
    else if(disp->inv_p > 0 && disp->buf_act) {
        join_areas(disp);
        refr_invalid_areas(disp);
    }
    // The flags are cleared while the count is still known. lv_inv_area fills entries without
    // touching their flags, so one left set would make the next refresh skip a new area.
    if(disp->inv_p) std::memset(disp->inv_area_joined, 0, disp->inv_p);
    disp->inv_p = 0;
    lv_display_send_event(disp, LV_EVENT_REFR_READY, nullptr);
    lv_global.disp_refresh = prev_refresh;
}

void lv_refr_now(lv_display_t* disp) {
    // Animations are brought up to date first, so that the frame drawn below shows their current
    // values.
    lv_anim_refr_now();
    if(disp) {
        if(disp->refr_timer) lv_display_refr_timer(disp->refr_timer);
        return;
    }
    // A null display means every display that has a refresh timer. The timer function is called
    // directly, without waiting for its period.
    for(lv_display_t* d = lv_display_get_next(nullptr); d; d = lv_display_get_next(d)) {
        if(d->refr_timer) lv_display_refr_timer(d->refr_timer);
    }
}

lv_display_t* lv_refr_get_disp_refreshing(void) { return lv_global.disp_refresh; }

void lv_refr_set_disp_refreshing(lv_display_t* disp) { lv_global.disp_refresh = disp; }

void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    // The three stages use different clips: the main and post stages the object with its extra
    // draw size, the children normally just its coordinates. The caller's clip is saved here and
    // put back at the end, because siblings are drawn into the same layer next. The early return
    // below comes before the clip is first changed.
    const lv_area_t clip_area_ori = layer->_clip_area;
    lv_area_t obj_coords_ext = obj->coords;
    const int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&obj_coords_ext, ext, ext);
    lv_area_t clip_coords_for_obj;
    if(!lv_area_intersect(&clip_coords_for_obj, &clip_area_ori, &obj_coords_ext)) return;
    layer->_clip_area = clip_coords_for_obj;
    send_draw_stage_edge(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    send_draw_stage_edge(obj, LV_EVENT_DRAW_MAIN_END, layer);

    lv_area_t clip_coords_for_children;
    bool refr_children = true;
    /* LVGL 9.4 lets children out of the object only as far as the object itself draws (its coordinates and
     * extra draw size), not over the whole area being refreshed. */
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) clip_coords_for_children = clip_coords_for_obj;
    else refr_children = lv_area_intersect(&clip_coords_for_children, &clip_area_ori, &obj->coords);

    // False when the clip touches only the margin outside the coordinates, such as an area beside
    // the object that its extra draw size reaches. The post stage is then skipped along with the
    // children.
    if(refr_children) {
        const uint32_t child_cnt = lv_obj_child_cnt(obj);
        int32_t radius = 0;
        // The radius is read only when there are children to clip. It stays 0 otherwise, which
        // selects the plain path below.
        if(child_cnt && lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)) radius = lv_obj_get_style_radius(obj, LV_PART_MAIN);
        if(child_cnt == 0) {
            /* nothing between the object and its post drawing */
        }
        else if(radius == 0) {
            layer->_clip_area = clip_coords_for_children;
            for(uint32_t i = 0; i < child_cnt; i++) refr_obj(layer, lv_obj_child(obj, i));
        }
        else {
            layer->_clip_area = clip_coords_for_children;
            redraw_children_clipped(layer, obj, &clip_coords_for_children, radius);
        }
        layer->_clip_area = clip_coords_for_obj;
        send_post(obj, layer);
    }
    layer->_clip_area = clip_area_ori;
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    const lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    // A part this faint is switched off through its two opacities, and the remaining fields keep
    // what the caller put there.
    if(opa <= LV_OPA_MIN) {
        draw_dsc->bg_opa = LV_OPA_TRANSP;
        draw_dsc->border_opa = LV_OPA_TRANSP;
        return;
    }
    draw_dsc->radius = lv_obj_get_style_radius(obj, part);
    // The opacities passed in act as switches: a caller that sets border_opa or bg_opa to
    // LV_OPA_TRANSP beforehand gets no border or background, and those styles are not read.
    if(draw_dsc->border_opa != LV_OPA_TRANSP) {
        draw_dsc->border_width = lv_obj_get_style_border_width(obj, part);
        if(draw_dsc->border_width) {
            draw_dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
            if(draw_dsc->border_opa > LV_OPA_MIN) draw_dsc->border_color = lv_obj_get_style_border_color(obj, part);
        }
    }
    if(draw_dsc->bg_opa != LV_OPA_TRANSP) {
        draw_dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        if(draw_dsc->bg_opa > LV_OPA_MIN) {
            draw_dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
            const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
            // A gradient descriptor in the style wins over the simple gradient properties. Those
            // are read only without one, and turned into two stops running from the background
            // colour to the gradient colour.
            if(grad && grad->dir != LV_GRAD_DIR_NONE) {
                draw_dsc->bg_grad = *grad;
            }
            else {
                draw_dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
                if(draw_dsc->bg_grad.dir != LV_GRAD_DIR_NONE) {
                    draw_dsc->bg_grad.stops_count = 2;
                    draw_dsc->bg_grad.stops[0].color = draw_dsc->bg_color;
                    draw_dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                    draw_dsc->bg_grad.stops[0].frac = static_cast<uint8_t>(lv_obj_get_style_bg_main_stop(obj, part));
                    draw_dsc->bg_grad.stops[1].frac = static_cast<uint8_t>(lv_obj_get_style_bg_grad_stop(obj, part));
                    draw_dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
                    draw_dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
                }
            }
        }
    }
    if(opa < LV_OPA_MAX) {
        draw_dsc->bg_opa = static_cast<lv_opa_t>(LV_OPA_MIX2(draw_dsc->bg_opa, opa));
        draw_dsc->border_opa = static_cast<lv_opa_t>(LV_OPA_MIX2(draw_dsc->border_opa, opa));
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_text_opa(obj, part);
    // On this return, and the one after the mixing, the colour, font and spacing are not filled
    // in, so a caller has to look at opa before relying on them.
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    const lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) draw_dsc->opa = static_cast<lv_opa_t>(LV_OPA_MIX2(draw_dsc->opa, opa));
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    draw_dsc->color = lv_obj_get_style_text_color(obj, part);
    draw_dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    draw_dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    // The main part's blend mode is left out, because refr_obj_layered applies it to the object as
    // a whole; set here too, it would take effect twice.
    if(part != LV_PART_MAIN) draw_dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    draw_dsc->font = lv_obj_get_style_text_font(obj, part);
    draw_dsc->align = lv_obj_get_style_text_align(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_image_opa(obj, part);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    const lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) draw_dsc->opa = static_cast<lv_opa_t>(LV_OPA_MIX2(draw_dsc->opa, opa));
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    // Neutral defaults: no rotation, no scaling, and the pivot at the centre of the object, so
    // (50, 25) for one of 100 x 50.
    draw_dsc->rotation = 0;
    draw_dsc->scale_x = LV_SCALE_NONE;
    draw_dsc->scale_y = LV_SCALE_NONE;
    draw_dsc->pivot.x = lv_area_get_width(&obj->coords) / 2;
    draw_dsc->pivot.y = lv_area_get_height(&obj->coords) / 2;
    draw_dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    /* Read also at no recolour opacity: alpha-only images are painted in it all the same. */
    draw_dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    if(part != LV_PART_MAIN) draw_dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

int32_t lv_obj_calculate_ext_draw_size(lv_obj_t*, lv_part_t) { return 0; }

void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size) {
    // The value can only grow, so the largest request wins whatever the order of the handlers: 5
    // followed by 3 stays 5.
    auto* cur = static_cast<int32_t*>(lv_event_get_param(e));
    if(*cur < size) *cur = size;
}

void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res) {
    // The result can only get stricter here, from COVER to NOT_COVER to MASKED. Asking for COVER
    // changes nothing, so a handler cannot undo what another has ruled out.
    auto* info = static_cast<lv_cover_check_info_t*>(lv_event_get_param(e));
    if(res == LV_COVER_RES_MASKED) info->res = LV_COVER_RES_MASKED;
    else if(res == LV_COVER_RES_NOT_COVER && info->res == LV_COVER_RES_COVER) info->res = LV_COVER_RES_NOT_COVER;
}

namespace {

bool scrollbar_draw_dsc(lv_obj_t* obj, lv_draw_rect_dsc_t* dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc->border_opa = lv_obj_get_style_border_opa(obj, LV_PART_SCROLLBAR);
    if(dsc->border_opa > LV_OPA_MIN) {
        dsc->border_width = lv_obj_get_style_border_width(obj, LV_PART_SCROLLBAR);
        if(dsc->border_width == 0) dsc->border_opa = LV_OPA_TRANSP;
    }
    /* The object's opacity only lowers these, and a rectangle this faint draws nothing: most
     * objects' bars end here. */
    if(dsc->bg_opa <= LV_OPA_MIN && (dsc->border_opa <= LV_OPA_MIN || dsc->border_width == 0)) return false;
    if(dsc->bg_opa > LV_OPA_MIN) dsc->bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    if(dsc->border_width > 0) dsc->border_color = lv_obj_get_style_border_color(obj, LV_PART_SCROLLBAR);
    const lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, LV_PART_SCROLLBAR);
    if(opa < LV_OPA_MAX) {
        dsc->bg_opa = static_cast<lv_opa_t>(LV_OPA_MIX2(dsc->bg_opa, opa));
        dsc->border_opa = static_cast<lv_opa_t>(LV_OPA_MIX2(dsc->border_opa, opa));
    }
    // Mixing in the object's opacity can bring both down to nothing, in which case the radius is
    // not read and the caller skips the search for the bars' areas.
    if(dsc->bg_opa == LV_OPA_TRANSP && dsc->border_opa == LV_OPA_TRANSP) return false;
    dsc->radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    return true;
}

void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    /* The look first: it is a few style reads, while the bars' areas need the scroll extents,
     * which walk every child, and most objects' bars are transparent. */
    lv_draw_rect_dsc_t dsc;
    if(!scrollbar_draw_dsc(obj, &dsc)) return;
    lv_area_t hor_area;
    lv_area_t ver_area;
    lv_obj_get_scrollbar_area(obj, &hor_area, &ver_area);
    if(lv_area_get_size(&hor_area) <= 0 && lv_area_get_size(&ver_area) <= 0) return;
    if(lv_area_get_size(&hor_area) > 0) {
        // id1 tells the bars apart in the draw descriptor: 0 for the horizontal one, 1 for the
        // vertical one.
        dsc.base.id1 = 0;
        lv_draw_rect(layer, &dsc, &hor_area);
    }
    if(lv_area_get_size(&ver_area) > 0) {
        dsc.base.id1 = 1;
        lv_draw_rect(layer, &dsc, &ver_area);
    }
}

void cover_check(lv_obj_t* obj, lv_cover_check_info_t* info) {
    if(info->res == LV_COVER_RES_MASKED) return;
    // Clipped corners cut the children as well, so no child may be taken as the start of drawing
    // either. That calls for MASKED, where the cases below use NOT_COVER and leave the children
    // eligible.
    if(lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)) {
        info->res = LV_COVER_RES_MASKED;
        return;
    }
    const int32_t r = lv_obj_get_style_radius(obj, LV_PART_MAIN);
    // The radius makes the test leave out the rounded corners: an area that reaches into a corner,
    // where the background does not paint, is not covered even though it lies within the
    // coordinates.
    if(!lv_area_is_in(info->area, &obj->coords, r)) {
        info->res = LV_COVER_RES_NOT_COVER;
        return;
    }
    if(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) {
        info->res = LV_COVER_RES_NOT_COVER;
        return;
    }
    if(lv_obj_get_style_bg_grad_dir(obj, LV_PART_MAIN) != LV_GRAD_DIR_NONE) {
        if(lv_obj_get_style_bg_grad_opa(obj, LV_PART_MAIN) < LV_OPA_MAX ||
           lv_obj_get_style_bg_main_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) {
            info->res = LV_COVER_RES_NOT_COVER;
            return;
        }
    }
    const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, LV_PART_MAIN);
    if(grad && grad->dir != LV_GRAD_DIR_NONE) {
        // One stop that is not fully opaque is enough to let what lies beneath show through.
        for(uint32_t i = 0; i < grad->stops_count; i++) {
            if(grad->stops[i].opa < LV_OPA_MAX) {
                info->res = LV_COVER_RES_NOT_COVER;
                return;
            }
        }
    }
    info->res = LV_COVER_RES_COVER;
}

}  // namespace

void lv_obj_draw(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    const lv_event_code_t code = lv_event_get_code(e);
    // get_top_obj sends COVER_CHECK, lv_obj_redraw sends DRAW_MAIN and send_post sends DRAW_POST.
    // The scrollbars wait for the post stage so that they lie over the children.
    if(code == LV_EVENT_COVER_CHECK) {
        cover_check(obj, static_cast<lv_cover_check_info_t*>(lv_event_get_param(e)));
    }
    else if(code == LV_EVENT_DRAW_MAIN) {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
    }
    else if(code == LV_EVENT_DRAW_POST) {
        draw_scrollbar(obj, lv_event_get_layer(e));
    }
}
