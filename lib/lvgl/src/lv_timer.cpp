/*
 * Timers and the handler that runs them. The list is singly linked, newest first. When a callback
 * creates or deletes timers the run starts over from the head; a timer that already ran in this
 * call is not due again (unless its period is 0).
 */

#include "lv_internal.h"

namespace {

uint32_t time_remaining(const lv_timer_t* timer) {
    const uint32_t elapsed = lv_tick_elaps(timer->last_run);
    return elapsed >= timer->period ? 0 : timer->period - elapsed;
}

void handler_resume(void) {
    lv_global.timer_time_until_next = 0;
    if(lv_global.resume_cb) lv_global.resume_cb(lv_global.resume_data);
}

/* Runs the timer when due; true when it ran. */
bool timer_exec(lv_timer_t* timer) {
    if(timer->paused) return false;
    bool exec = false;
    if(time_remaining(timer) == 0) {
        /* A count that reaches 0 still lets this run happen; a count of 0 set before means none. */
        const int32_t original_repeat_count = timer->repeat_count;
        if(timer->repeat_count > 0) timer->repeat_count--;
        timer->last_run = lv_tick_get();
        if(timer->timer_cb && original_repeat_count != 0) timer->timer_cb(timer);
        exec = true;
    }
    /* The callback may have deleted the timer itself. */
    if(!lv_global.timer_deleted && timer->repeat_count == 0) {
        if(timer->auto_delete) lv_timer_delete(timer);
        else timer->paused = 1;
    }
    return exec;
}

}  // namespace

void lv_timer_core_init(void) { lv_global.timer_run = true; }

void lv_timer_core_deinit(void) {
    while(lv_global.timer_head) lv_timer_delete(lv_global.timer_head);
}

namespace {

/* Runs every due timer and stores the time until the next one. The caller has set
 * `already_running` (which turns away a handler called again from a timer callback) and holds
 * the lock. */
uint32_t run_due_timers(void) {
    lv_timer_t* active = nullptr;
    do {
        lv_global.timer_deleted = false;
        lv_global.timer_created = false;
        active = lv_global.timer_head;
        while(active) {
            lv_timer_t* next = active->next;
            if(timer_exec(active) && (lv_global.timer_created || lv_global.timer_deleted)) break;
            active = next;
        }
    } while(active);

    uint32_t until_next = LV_NO_TIMER_READY;
    for(lv_timer_t* t = lv_global.timer_head; t; t = t->next) {
        if(t->paused) continue;
        const uint32_t delay = time_remaining(t);
        if(delay < until_next) until_next = delay;
    }
    lv_global.timer_time_until_next = until_next;
    return until_next;
}

}  // namespace

uint32_t lv_timer_handler(void) {
    LV_ASSERT_INIT();
    if(lv_atomic_load(&lv_global.already_running)) return 1;
    lv_atomic_store(&lv_global.already_running, true);
    lv_lock();
    const uint32_t until_next = lv_global.timer_run ? run_due_timers() : 1;
    lv_atomic_store(&lv_global.already_running, false);
    lv_unlock();
    return until_next;
}

/* The "next due" figure is reset under the lock by threads creating timers and widgets, so it is
 * compared, recomputed and stored under the lock too: a reset can then never be overwritten by a
 * figure computed before it. */
void lv_timer_periodic_handler(void) {
    LV_ASSERT_INIT();
    if(lv_atomic_load(&lv_global.already_running)) return;
    lv_atomic_store(&lv_global.already_running, true);
    lv_lock();
    if(lv_tick_elaps(lv_global.periodic_last_tick) >= lv_global.timer_time_until_next) {
        if(lv_global.timer_run) run_due_timers();
        else lv_global.timer_time_until_next = 1;
        lv_global.periodic_last_tick = lv_tick_get();
    }
    lv_atomic_store(&lv_global.already_running, false);
    lv_unlock();
}

void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void* data) {
    lv_global.resume_cb = cb;
    lv_global.resume_data = data;
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    LV_ASSERT_INIT();
    auto* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    LV_ASSERT_MALLOC(t);
    t->period = period;
    t->timer_cb = timer_xcb;
    t->repeat_count = -1;
    t->paused = 0;
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    t->auto_delete = 1;
    t->next = lv_global.timer_head;
    lv_global.timer_head = t;
    lv_global.timer_created = true;
    handler_resume();
    return t;
}

lv_timer_t* lv_timer_create_basic(void) { return lv_timer_create(nullptr, LV_DEF_REFR_PERIOD, nullptr); }

void lv_timer_delete(lv_timer_t* timer) {
    LV_ASSERT_NULL(timer);
    for(lv_timer_t** link = &lv_global.timer_head; *link; link = &(*link)->next) {
        if(*link == timer) {
            *link = timer->next;
            lv_global.timer_deleted = true;
            lv_free(timer);
            return;
        }
    }
    LV_ASSERT(!"lv_timer_delete: unknown timer");
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = 1; }

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    handler_resume();
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) { timer->period = period; }

void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
    handler_resume();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) { timer->auto_delete = auto_delete ? 1 : 0; }

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) { timer->user_data = user_data; }

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
    handler_resume();
}

void lv_timer_enable(bool en) {
    lv_global.timer_run = en;
    if(en) handler_resume();
}

uint32_t lv_timer_get_time_until_next(void) { return lv_global.timer_time_until_next; }

lv_timer_t* lv_timer_get_next(lv_timer_t* timer) { return timer ? timer->next : lv_global.timer_head; }

bool lv_timer_get_paused(lv_timer_t* timer) { return timer->paused != 0; }

void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }
