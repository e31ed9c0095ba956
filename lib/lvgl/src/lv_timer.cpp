/*
 * Timers and the handler that runs them. The list is singly linked, newest first; when a callback
 * creates or deletes timers the run starts over from the head, and a timer that already ran in
 * this call is not due again (unless its period is 0).
 */

#include "lv_internal.h"

namespace {

/* Runs `timer` when it is due; true when the timer list changed under the call. */
bool timer_exec(lv_timer_t* timer) {
    if(timer->paused) return false;
    if(lv_tick_elaps(timer->last_run) < timer->period) return false;
    /* The next period starts when this run starts, so slow callbacks do not stretch it. */
    timer->last_run = lv_tick_get();
    if(timer->repeat_count > 0) timer->repeat_count--;
    lv_global.timer_deleted = false;
    lv_global.timer_list_changed = false;
    if(timer->timer_cb) timer->timer_cb(timer);
    if(!lv_global.timer_deleted && timer->repeat_count == 0) {
        if(timer->auto_delete) lv_timer_delete(timer);
        else timer->paused = true;
    }
    return lv_global.timer_list_changed || lv_global.timer_deleted;
}

uint32_t time_till_next(void) {
    uint32_t next = LV_NO_TIMER_READY;
    for(lv_timer_t* t = lv_global.timer_head; t; t = t->next) {
        if(t->paused) continue;
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        uint32_t left = elapsed >= t->period ? 0 : t->period - elapsed;
        if(left < next) next = left;
    }
    return next;
}

}  // namespace

uint32_t lv_timer_handler(void) {
    LV_ASSERT_INIT();
    if(lv_atomic_load(&lv_global.timer_handler_running)) return 1;
    lv_lock();
    lv_atomic_store(&lv_global.timer_handler_running, true);
    bool restart = true;
    while(restart) {
        restart = false;
        for(lv_timer_t* t = lv_global.timer_head; t;) {
            lv_timer_t* next = t->next;
            if(timer_exec(t)) {
                restart = true;
                break;
            }
            t = next;
        }
    }
    uint32_t next = time_till_next();
    lv_atomic_store(&lv_global.timer_handler_running, false);
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    if(lv_tick_elaps(lv_global.periodic_last) < lv_global.periodic_wait) return;
    lv_global.periodic_last = lv_tick_get();
    lv_global.periodic_wait = lv_timer_handler();
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    LV_ASSERT_INIT();
    auto* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    t->period = period;
    t->timer_cb = timer_xcb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->auto_delete = true;
    t->last_run = lv_tick_get();
    t->next = lv_global.timer_head;
    lv_global.timer_head = t;
    lv_global.timer_list_changed = true;
    return t;
}

void lv_timer_delete(lv_timer_t* timer) {
    LV_ASSERT_NULL(timer);
    for(lv_timer_t** link = &lv_global.timer_head; *link; link = &(*link)->next) {
        if(*link == timer) {
            *link = timer->next;
            lv_free(timer);
            lv_global.timer_deleted = true;
            lv_global.timer_list_changed = true;
            return;
        }
    }
    LV_ASSERT(!"lv_timer_delete: unknown timer");
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = true; }

void lv_timer_resume(lv_timer_t* timer) { timer->paused = false; }

bool lv_timer_get_paused(lv_timer_t* timer) { return timer->paused; }

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) { timer->period = period; }

void lv_timer_ready(lv_timer_t* timer) { timer->last_run = lv_tick_get() - timer->period - 1; }

void lv_timer_reset(lv_timer_t* timer) { timer->last_run = lv_tick_get(); }

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) { timer->auto_delete = auto_delete; }

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) { timer->user_data = user_data; }

void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }

void lv_timer_core_deinit(void) {
    while(lv_global.timer_head) lv_timer_delete(lv_global.timer_head);
    lv_global.timer_list_changed = false;
    lv_global.timer_deleted = false;
}
