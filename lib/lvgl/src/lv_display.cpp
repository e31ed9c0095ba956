/*
 * Displays: their screens and layers, invalidated areas, and the refresh that lays out, has the
 * areas drawn and flushes them.
 */

#include "lv_draw_sw.h"

#include <sched.h>

namespace {

bool area_contains(const lv_area_t& outer, const lv_area_t& inner) {
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

int64_t area_size(const lv_area_t& a) {
    return static_cast<int64_t>(lv_area_get_width(&a)) * lv_area_get_height(&a);
}

lv_area_t area_union(const lv_area_t& a, const lv_area_t& b) {
    lv_area_t u;
    u.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
    u.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
    u.x2 = a.x2 > b.x2 ? a.x2 : b.x2;
    u.y2 = a.y2 > b.y2 ? a.y2 : b.y2;
    return u;
}

/* Joins areas whose common bounding box costs no more drawing than the two apart. */
void join_areas(lv_display_t* d) {
    bool joined = true;
    while(joined) {
        joined = false;
        for(uint16_t i = 0; i < d->inv_p && !joined; i++) {
            for(uint16_t j = i + 1; j < d->inv_p; j++) {
                const lv_area_t u = area_union(d->inv_areas[i], d->inv_areas[j]);
                if(area_size(u) > area_size(d->inv_areas[i]) + area_size(d->inv_areas[j])) continue;
                d->inv_areas[i] = u;
                d->inv_areas[j] = d->inv_areas[--d->inv_p];
                joined = true;
                break;
            }
        }
    }
}

void flush_area(lv_display_t* d, const lv_area_t* area, bool last) {
    lv_atomic_store(&d->flushing, true);
    d->flushing_last = last;
    lv_display_send_event(d, LV_EVENT_FLUSH_START, const_cast<lv_area_t*>(area));
    d->flush_cb(d, area, static_cast<uint8_t*>(d->buf_act));
    /* The driver may finish from another thread; the next drawing must wait for it. */
    while(lv_atomic_load(&d->flushing)) sched_yield();
    lv_display_send_event(d, LV_EVENT_FLUSH_FINISH, const_cast<lv_area_t*>(area));
    if(d->buf2 && d->render_mode == LV_DISPLAY_RENDER_MODE_PARTIAL) d->buf_act = d->buf_act == d->buf1 ? d->buf2 : d->buf1;
}

void refresh(lv_display_t* d) {
    if(d->refreshing) return;
    if(lv_display_send_event(d, LV_EVENT_REFR_START, nullptr) != LV_RESULT_OK) return;
    for(lv_obj_t* root : {d->bottom_layer, d->act_scr, d->top_layer, d->sys_layer}) {
        if(root) lv_obj_update_layout_root(root);
    }
    d->refreshing = true;
    if(d->inv_p > 0 && d->flush_cb) {
        join_areas(d);
        lv_display_send_event(d, LV_EVENT_RENDER_START, nullptr);
        if(d->render_cb) {
            for(uint16_t i = 0; i < d->inv_p; i++) d->render_cb(d, &d->inv_areas[i]);
        }
        lv_display_send_event(d, LV_EVENT_RENDER_READY, nullptr);
        if(d->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
            lv_area_t full;
            lv_area_set(&full, 0, 0, d->hor_res - 1, d->ver_res - 1);
            flush_area(d, &full, true);
        }
        else {
            for(uint16_t i = 0; i < d->inv_p; i++) flush_area(d, &d->inv_areas[i], i + 1 == d->inv_p);
        }
        if(d->buf2 && d->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL)
            d->buf_act = d->buf_act == d->buf1 ? d->buf2 : d->buf1;
    }
    d->inv_p = 0;
    d->refreshing = false;
    lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
}

void refr_timer_cb(lv_timer_t* t) { refresh(static_cast<lv_display_t*>(t->user_data)); }

void create_layer(lv_display_t* d, lv_obj_t** slot) {
    lv_obj_t* layer = lv_obj_create(nullptr);
    d->screens.remove(layer);
    *slot = layer;
    lv_obj_remove_style_all(layer);
    lv_obj_set_scrollbar_mode(layer, LV_SCROLLBAR_MODE_OFF);
}

lv_display_t* display_or_default(const lv_display_t* disp) {
    return disp ? const_cast<lv_display_t*>(disp) : lv_global.disp_default;
}

lv_obj_t* root_of(lv_display_t* disp, lv_obj_t* lv_display_t::*root) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->*root : nullptr;
}

}  // namespace

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT_INIT();
    LV_ASSERT(hor_res > 0 && ver_res > 0);
    auto* d = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    d->color_format = LV_COLOR_FORMAT_NATIVE;
    d->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    d->inv_en = true;
    d->render_cb = lv_draw_sw_render;
    lv_global.displays.push(d);
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, d);

    /* New roots go to the default display: make this one the default while creating them. */
    lv_display_t* previous_default = lv_global.disp_default;
    lv_global.disp_default = d;
    create_layer(d, &d->bottom_layer);
    d->act_scr = lv_obj_create(nullptr);
    create_layer(d, &d->top_layer);
    create_layer(d, &d->sys_layer);
    if(previous_default) lv_global.disp_default = previous_default;
    lv_obj_invalidate(d->act_scr);
    return d;
}

void lv_display_delete(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    lv_display_enable_invalidation(disp, false);
    while(disp->screens.count) lv_obj_delete(disp->screens[disp->screens.count - 1]);
    for(lv_obj_t* layer : {disp->sys_layer, disp->top_layer, disp->bottom_layer}) {
        if(layer) lv_obj_delete(layer);
    }
    lv_timer_delete(disp->refr_timer);
    lv_event_mark_deleted(disp);
    lv_event_list_free(&disp->event_list);
    disp->screens.reset();
    lv_global.displays.remove(disp);
    if(lv_global.disp_default == disp) lv_global.disp_default = lv_global.displays.count ? lv_global.displays[0] : nullptr;
    lv_free(disp);
}

void lv_display_delete_all(void) {
    while(lv_global.displays.count) lv_display_delete(lv_global.displays[lv_global.displays.count - 1]);
}

void lv_display_set_default(lv_display_t* disp) { lv_global.disp_default = disp; }

lv_display_t* lv_display_get_default(void) { return lv_global.disp_default; }

lv_display_t* lv_display_get_next(lv_display_t* disp) {
    if(!disp) return lv_global.displays.count ? lv_global.displays[0] : nullptr;
    const int32_t i = lv_global.displays.find(disp);
    if(i < 0 || static_cast<uint32_t>(i) + 1 >= lv_global.displays.count) return nullptr;
    return lv_global.displays[static_cast<uint32_t>(i) + 1];
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->ver_res : 0;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(buf1);
    disp->buf1 = buf1;
    disp->buf2 = buf2;
    disp->buf_act = buf1;
    disp->buf_size = buf_size;
    disp->render_mode = render_mode;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->color_format : LV_COLOR_FORMAT_UNKNOWN;
}

void lv_display_flush_ready(lv_display_t* disp) { lv_atomic_store(&disp->flushing, false); }

bool lv_display_flush_is_last(lv_display_t* disp) { return disp->flushing_last; }

void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }

void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) { return root_of(disp, &lv_display_t::act_scr); }
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) { return root_of(disp, &lv_display_t::top_layer); }
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) { return root_of(disp, &lv_display_t::sys_layer); }
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) { return root_of(disp, &lv_display_t::bottom_layer); }

void lv_screen_load(lv_obj_t* scr) {
    LV_ASSERT_NULL(scr);
    lv_display_t* d = lv_display_of_root(scr);
    LV_ASSERT(d != nullptr && d->screens.find(scr) >= 0);
    if(d->act_scr == scr) return;
    d->act_scr = scr;
    lv_obj_mark_layout_as_dirty(scr);
    lv_obj_invalidate(scr);
}

lv_obj_t* lv_screen_active(void) { return lv_display_get_screen_active(nullptr); }
lv_obj_t* lv_layer_top(void) { return lv_display_get_layer_top(nullptr); }
lv_obj_t* lv_layer_sys(void) { return lv_display_get_layer_sys(nullptr); }
lv_obj_t* lv_layer_bottom(void) { return lv_display_get_layer_bottom(nullptr); }

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    lv_display_t* d = display_or_default(disp);
    LV_ASSERT_NULL(d);
    d->theme = th;
    /* The screen that came with the display was created before there was a theme. */
    if(th && d->act_scr && lv_obj_get_child_count(d->act_scr) == 0) lv_theme_apply(d->act_scr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->theme : nullptr;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(disp);
    lv_event_list_add(&disp->event_list, event_cb, filter, user_data);
}

uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data) {
    LV_ASSERT_NULL(disp);
    return lv_event_list_remove(&disp->event_list, event_cb, true, user_data, UINT32_MAX);
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    LV_ASSERT_NULL(disp);
    return lv_event_dispatch(disp, code, param, [disp](lv_event_t* e) {
        lv_result_t res = lv_event_list_send(&disp->event_list, e, true);
        if(res == LV_RESULT_OK && !e->stop_processing) res = lv_event_list_send(&disp->event_list, e, false);
        return res;
    });
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }

void lv_refr_now(lv_display_t* disp) {
    lv_anim_refr_now();
    if(disp) {
        refresh(disp);
        return;
    }
    for(uint32_t i = 0; i < lv_global.displays.count; i++) refresh(lv_global.displays[i]);
}

void lv_display_enable_invalidation(lv_display_t* disp, bool en) { disp->inv_en = en; }

bool lv_display_is_invalidation_enabled(lv_display_t* disp) { return disp->inv_en; }

void lv_display_set_render_cb(lv_display_t* disp, lv_display_render_cb_t render_cb) { disp->render_cb = render_cb; }

uint8_t* lv_display_get_active_buffer(lv_display_t* disp) { return static_cast<uint8_t*>(disp->buf_act); }

uint32_t lv_display_get_buf_size(lv_display_t* disp) { return disp->buf_size; }

lv_display_render_mode_t lv_display_get_render_mode(lv_display_t* disp) { return disp->render_mode; }

void lv_inv_area(lv_display_t* disp, const lv_area_t* area) {
    if(!disp || !disp->inv_en) return;
    /* What changes while the display draws and flushes shows in the next refresh. */
    if(disp->refreshing) return;
    if(!area) {
        disp->inv_p = 0;
        return;
    }
    lv_area_t screen;
    lv_area_set(&screen, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    lv_area_t a;
    if(!lv_area_intersect(&a, area, &screen)) return;
    if(lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &a) != LV_RESULT_OK) return;
    for(uint16_t i = 0; i < disp->inv_p; i++) {
        if(area_contains(disp->inv_areas[i], a)) return;
    }
    if(disp->inv_p == LV_INV_BUF_SIZE) {
        /* Too many pieces: redraw everything. */
        lv_area_set(&disp->inv_areas[0], 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        disp->inv_p = 1;
        return;
    }
    disp->inv_areas[disp->inv_p++] = a;
}

uint32_t lv_display_get_inv_areas(lv_display_t* disp, const lv_area_t** areas) {
    *areas = disp->inv_areas;
    return disp->inv_p;
}

lv_display_t* lv_display_of_root(const lv_obj_t* root) {
    for(lv_display_t* d : lv_global.displays) {
        if(root == d->bottom_layer || root == d->top_layer || root == d->sys_layer) return d;
        if(d->screens.find(const_cast<lv_obj_t*>(root)) >= 0) return d;
    }
    return nullptr;
}

void lv_display_add_screen(lv_obj_t* scr) {
    lv_display_t* d = lv_global.disp_default;
    LV_ASSERT(d != nullptr);
    d->screens.push(scr);
    lv_area_set(&scr->coords, 0, 0, d->hor_res - 1, d->ver_res - 1);
}

void lv_display_remove_root(lv_obj_t* root) {
    lv_display_t* d = lv_display_of_root(root);
    if(!d) return;
    d->screens.remove(root);
    if(d->act_scr == root) d->act_scr = nullptr;
    if(d->bottom_layer == root) d->bottom_layer = nullptr;
    if(d->top_layer == root) d->top_layer = nullptr;
    if(d->sys_layer == root) d->sys_layer = nullptr;
}
