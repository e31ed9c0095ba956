/*
 * Displays: their screens and layers (all kept in the display's screen list, the layers
 * included), buffers, settings, events and theme.
 */

#include "lv_internal.h"

namespace {

// Null stands for the default display, which can itself be null when there is none, so callers
// check the result. The cast lets the const getters share this helper.
lv_display_t* display_or_default(const lv_display_t* disp) {
    return disp ? const_cast<lv_display_t*>(disp) : lv_global.disp_default;
}

// The root is chosen by a pointer to member, so that the four getters share one lookup and one
// null check.
lv_obj_t* root_of(lv_display_t* disp, lv_obj_t* lv_display_t::*root) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->*root : nullptr;
}

}  // namespace

// The record is zeroed, so what isn't set here starts out null or 0, the flush callback and both
// buffers among them. Buffers are given later by lv_display_set_buffers, which takes the
// resolution and colour format from here.
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT_INIT();
    LV_ASSERT(hor_res > 0 && ver_res > 0);
    auto* d = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    LV_ASSERT_MALLOC(d);
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    d->color_format = LV_COLOR_FORMAT_NATIVE;
    d->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    // A counter, not a flag: invalidation works while it is above 0. Starting at 1 lets a single
    // disable switch it off.
    d->inv_en_cnt = 1;
    /* The newest display comes first, as its refresh timer does. */
    lv_global.displays.insert(0, d);

    /* New roots go to the default display: this one is the default while they are made. */
    lv_display_t* previous_default = lv_global.disp_default;
    lv_global.disp_default = d;
    d->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, d);
    // The order of creation is the order in the screen list: bottom, active, top, system.
    // lv_display_set_theme counts on it when it looks at screens[0] to screens[2].
    d->bottom_layer = lv_obj_create(nullptr);
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = lv_obj_create(nullptr);
    d->sys_layer = lv_obj_create(nullptr);
    // Layers cover the whole display, so they lose the styles that could paint over what lies
    // beneath. The active screen keeps its styles and serves as the background.
    for(lv_obj_t* layer : {d->bottom_layer, d->top_layer, d->sys_layer}) {
        lv_obj_remove_style_all(layer);
        lv_obj_set_scrollbar_mode(layer, LV_SCROLLBAR_MODE_OFF);
    }
    // These two lie above the screen; clickable, they would take each press meant for the objects
    // under them.
    lv_obj_remove_flag(d->top_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(d->sys_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_invalidate(d->act_scr);
    // The earlier default comes back, so a further display doesn't take over by being created;
    // only the first one becomes the default by itself.
    lv_global.disp_default = previous_default ? previous_default : d;
    /* The first frame is drawn at the first timer run. */
    lv_timer_ready(d->refr_timer);
    return d;
}

void lv_display_delete(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    /* A driver may still be finishing the last flush from its own thread: it writes into the
     * display record, so that has to outlive the flush. */
    while(lv_atomic_load(&disp->flushing)) {
    }
    // Noted now, and acted on once this display is out of the list, so that it can't be picked as
    // its own successor.
    const bool was_default = lv_global.disp_default == disp;
    /* The roots are created on the default display; deleting them needs this one found. */
    lv_display_enable_invalidation(disp, false);
    // The loop ends only because deleting a root also takes it out of `screens`. Taking the last
    // one leaves the places of the others unchanged.
    while(disp->screens.count) {
        lv_obj_t* scr = disp->screens[disp->screens.count - 1];
        // Cleared before the deletion, so that nothing run by it finds a half-deleted screen as
        // the active one.
        if(scr == disp->act_scr) disp->act_scr = nullptr;
        lv_obj_delete(scr);
    }
    disp->bottom_layer = disp->top_layer = disp->sys_layer = nullptr;
    // The timer holds this display as its user data, so it must be gone before the record is
    // freed.
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    // One of the display's own event handlers may be what deletes it. Marking the event under way
    // lets lv_display_send_event see this in its result and not touch the freed record.
    lv_event_mark_deleted(disp);
    lv_event_remove_all(&disp->event_list);
    disp->screens.reset();
    lv_global.displays.remove(disp);
    if(lv_global.disp_refresh == disp) lv_global.disp_refresh = nullptr;
    // The list is kept newest first, so the newest remaining display takes over, or none if this
    // was the last.
    if(was_default) lv_global.disp_default = lv_global.displays.count ? lv_global.displays[0] : nullptr;
    lv_free(disp);
}

// Starts at the end of the list, with the oldest display. Each deletion removes its entry, which
// is what ends the loop.
void lv_display_delete_all(void) {
    while(lv_global.displays.count) lv_display_delete(lv_global.displays[lv_global.displays.count - 1]);
}

void lv_display_set_default(lv_display_t* disp) { lv_global.disp_default = disp; }

lv_display_t* lv_display_get_default(void) { return lv_global.disp_default; }

// Walks the list from newest to oldest: null gives the first display, and the last one or a
// display not in the list gives null, which ends a caller's loop.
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

int32_t lv_display_get_dpi(const lv_display_t*) { return LV_DPI_DEF; }

// `buf_size` is in bytes and holds for each buffer, not for both together. The memory is used in
// place and has to stay valid as long as the display draws into it.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(disp);
    LV_ASSERT_NULL(buf1);
    const lv_color_format_t cf = disp->color_format;
    const uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(disp->hor_res), cf);
    // The height of a buffer is the number of whole rows that fit: at 240 pixels and 3 bytes each
    // the stride is 720, so 28800 bytes hold 40 rows. A format without a pixel size gives stride
    // 0, then 0 rows, and stops at the check below.
    uint32_t h = stride ? buf_size / stride : 0;
    if(render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL) {
        /* A whole-screen mode needs a whole screen in the buffer. */
        LV_ASSERT(h >= static_cast<uint32_t>(disp->ver_res));
        // Extra rows are cut off, so the buffer matches the screen exactly in the whole-screen
        // modes.
        h = static_cast<uint32_t>(disp->ver_res);
    }
    LV_ASSERT(h > 0);
    lv_draw_buf_init(&disp->buf_1, static_cast<uint32_t>(disp->hor_res), h, cf, stride, buf1, buf_size);
    disp->has_buf_2 = buf2 != nullptr;
    if(buf2) lv_draw_buf_init(&disp->buf_2, static_cast<uint32_t>(disp->hor_res), h, cf, stride, buf2, buf_size);
    // Drawing starts again with the first buffer, whichever one was active before, so buffers
    // shouldn't be exchanged during a refresh or flush.
    disp->buf_act = &disp->buf_1;
    disp->render_mode = render_mode;
}

// This setter and those for the flush callback and the user and driver data use `disp` directly:
// null doesn't mean the default display here, as it does in many getters.
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode) { disp->render_mode = render_mode; }

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
    /* Buffers set before keep their memory and take the new format. */
    for(lv_draw_buf_t* b : {&disp->buf_1, &disp->buf_2}) {
        // A buffer that was never set has no memory to fit the new format to.
        if(!b->data) continue;
        const uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(disp->hor_res), color_format);
        // The row count is worked out again from the full byte size: 28800 bytes at 240 pixels
        // hold 40 rows of RGB888 but 60 of RGB565, with a stride of 480. Passing on the full size
        // lets a later change start from all the memory again.
        lv_draw_buf_init(b, static_cast<uint32_t>(disp->hor_res), stride ? b->data_size / stride : 0, color_format, stride,
                         b->data, b->data_size);
        if(disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL && b->header.h > static_cast<uint32_t>(disp->ver_res))
            b->header.h = static_cast<uint32_t>(disp->ver_res);
    }
    // Sent after both buffers are fitted, so handlers already see the new format and row counts.
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->color_format : LV_COLOR_FORMAT_UNKNOWN;
}

void lv_display_flush_ready(lv_display_t* disp) {
    /* `flushing` last: the refresh may delete the display as soon as it sees it clear. */
    lv_atomic_store(&disp->flushing_last, 0);
    lv_atomic_store(&disp->flushing, 0);
}

bool lv_display_flush_is_last(lv_display_t* disp) { return lv_atomic_load(&disp->flushing_last) != 0; }

bool lv_display_is_double_buffered(lv_display_t* disp) { return disp->has_buf_2; }

lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->buf_act : nullptr;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) { return root_of(disp, &lv_display_t::act_scr); }
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) { return root_of(disp, &lv_display_t::top_layer); }
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) { return root_of(disp, &lv_display_t::sys_layer); }
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) { return root_of(disp, &lv_display_t::bottom_layer); }

void lv_screen_load(lv_obj_t* scr) {
    LV_ASSERT_NULL(scr);
    lv_display_t* d = lv_display_of_root(scr);
    LV_ASSERT(d != nullptr);
    // Loading the screen that is already active does nothing: no events and no redraw.
    if(d->act_scr == scr) return;
    // Null when the active screen was deleted before, since lv_display_remove_screen clears the
    // pointer without choosing another.
    lv_obj_t* old = d->act_scr;
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // The switch lies between the two pairs of events: handlers of the START events still find the
    // old screen active, those of LOADED and UNLOADED the new one.
    d->act_scr = scr;
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    // Comes after the switch, so the area is marked for a screen that is being shown.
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
    /* As LVGL 9.4 does: a display still as created gets the theme on its first root, which is
     * the bottom layer. */
    if(d->screens.count == 4 && lv_obj_get_child_count(d->screens[0]) == 0 &&
       lv_obj_get_child_count(d->screens[1]) == 0 && lv_obj_get_child_count(d->screens[2]) == 0) {
        // Four roots without children in the first three is the state lv_display_create leaves
        // behind. Once a fifth screen exists or one of those three has a child, the theme is only
        // stored.
        lv_theme_apply(d->screens[0]);
    }
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d ? d->theme : nullptr;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(disp);
    lv_event_add(&disp->event_list, event_cb, filter, user_data);
}

uint32_t lv_display_get_event_count(lv_display_t* disp) { return lv_event_get_count(&disp->event_list); }

lv_event_dsc_t* lv_display_get_event_dsc(lv_display_t* disp, uint32_t index) {
    return lv_event_get_dsc(&disp->event_list, index);
}

bool lv_display_delete_event(lv_display_t* disp, uint32_t index) { return lv_event_remove(&disp->event_list, index); }

uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data) {
    LV_ASSERT_NULL(disp);
    return lv_event_remove_cb(&disp->event_list, event_cb, true, user_data, UINT32_MAX);
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    LV_ASSERT_NULL(disp);
    // This shortcut must have the same effect as the full path below, so a new built-in reaction
    // to an event code belongs in both places.
    if(disp->event_list.cnt == 0) {
        /* Nobody listens: only the refresh request has an effect of its own. */
        if(code == LV_EVENT_REFR_REQUEST && disp->refr_timer) lv_timer_resume(disp->refr_timer);
        return LV_RESULT_OK;
    }
    lv_event_t e{};
    e.current_target = disp;
    e.original_target = disp;
    e.code = code;
    e.param = param;
    // The event lives on this stack frame. While it is pushed, lv_event_mark_deleted can reach it
    // if a handler deletes the display, so each push needs its pop before the return.
    lv_event_push(&e);
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    // Handlers run in two passes over the same list, told apart by the last argument. The second
    // is skipped when the first failed or a handler stopped the processing; stopping alone leaves
    // `res` at OK, so the refresh timer is still resumed.
    if(res == LV_RESULT_OK && !e.stop_processing) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    /* A request to refresh wakes the refresh timer. */
    if(res == LV_RESULT_OK && code == LV_EVENT_REFR_REQUEST && disp->refr_timer) lv_timer_resume(disp->refr_timer);
    return res;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }

void lv_display_enable_invalidation(lv_display_t* disp, bool en) {
    lv_display_t* d = display_or_default(disp);
    if(!d) return;
    // Calls nest and must be paired: two disables take the count from 1 to -1, and only the second
    // enable brings it back to 1, where invalidation works again.
    d->inv_en_cnt += en ? 1 : -1;
}

bool lv_display_is_invalidation_enabled(lv_display_t* disp) {
    lv_display_t* d = display_or_default(disp);
    return d && d->inv_en_cnt > 0;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) { disp->driver_data = driver_data; }
void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }
void* lv_display_get_driver_data(lv_display_t* disp) { return disp->driver_data; }

// Searches the screen list of each display, so only roots are found; a child object gives null.
// The cast is needed for the type of the list, and the object isn't changed.
lv_display_t* lv_display_of_root(const lv_obj_t* root) {
    for(lv_display_t* d : lv_global.displays) {
        if(d->screens.find(const_cast<lv_obj_t*>(root)) >= 0) return d;
    }
    return nullptr;
}

// Clears each field that may point to the root, so that none is left dangling once it is deleted.
// If it was the active screen, the display has none until lv_screen_load is called.
void lv_display_remove_screen(lv_obj_t* scr) {
    lv_display_t* d = lv_display_of_root(scr);
    if(!d) return;
    d->screens.remove(scr);
    if(d->act_scr == scr) d->act_scr = nullptr;
    if(d->bottom_layer == scr) d->bottom_layer = nullptr;
    if(d->top_layer == scr) d->top_layer = nullptr;
    if(d->sys_layer == scr) d->sys_layer = nullptr;
}
