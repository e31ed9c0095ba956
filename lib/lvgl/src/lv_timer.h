#pragma once

/*
 * Periodic timers, run by lv_timer_handler() in the thread that owns the toolkit. A timer runs
 * when at least its period has passed since its last run; it then starts its next period at the
 * moment it ran. All functions but the handlers expect the lock to be held (or to be called from
 * a callback).
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

#define LV_NO_TIMER_READY 0xFFFFFFFFu

/*
 * Runs every due timer (displays refresh and animations advance from timers too). Takes the
 * lock itself, so the caller must not hold it. A call made from inside a timer returns at once.
 * Returns the milliseconds until the next timer is due, or LV_NO_TIMER_READY when none runs.
 */
uint32_t lv_timer_handler(void);

/* Calls lv_timer_handler() when the time it last reported has passed; meant for a loop that
 * ticks faster than the timers. Same thread and lock rules as lv_timer_handler(). */
void lv_timer_periodic_handler(void);

/*
 * A timer that calls `timer_xcb` every `period` ms, first one period from now, with unlimited
 * repeats. Owned by the toolkit until lv_timer_delete() (or the end of its repeats).
 */
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);

/* Deletes the timer; allowed from its own callback. */
void lv_timer_delete(lv_timer_t* timer);

/* A paused timer does not run, not even when made ready. */
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);

/* Makes the timer due, so the next handler call runs it (unless it is paused). */
void lv_timer_ready(lv_timer_t* timer);

/* Restarts the current period from now. */
void lv_timer_reset(lv_timer_t* timer);

/* Runs left; -1 for unlimited. After the last run the timer is deleted, or paused when
 * auto-delete is off. */
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void* lv_timer_get_user_data(lv_timer_t* timer);

#ifdef __cplusplus
}
#endif
