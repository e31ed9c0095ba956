#pragma once

/*
 * Timers: callbacks that lv_timer_handler() runs once their period has passed since their last
 * run, newest timer first when several are due. They run in the thread that calls the handler
 * (the GUI thread), with the lock held; they may create, delete, pause and reset timers, their
 * own included.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);
typedef void (*lv_timer_handler_resume_cb_t)(void* data);

/*
 * Runs every timer that is due and returns the milliseconds until the next one is
 * (LV_NO_TIMER_READY when none runs). Takes the lock. A call from inside a timer returns 1 at once.
 */
uint32_t lv_timer_handler(void);
/* Runs lv_timer_handler() when the time it last asked to wait has passed; for loops that call
 * it at a fixed rate. A timer resumed or made ready meanwhile makes the next call run it. */
void lv_timer_periodic_handler(void);
/* Called whenever a timer is resumed or made ready, so that a loop waiting for the next timer can
 * wake up. */
void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void* data);

/* A timer that first runs one period from now and repeats until deleted. */
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
/* A timer without callback, period LV_DEF_REFR_PERIOD, paused. */
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
/* Makes the timer due at the next handler call (unless it is paused then). */
void lv_timer_ready(lv_timer_t* timer);
/* Runs left; -1 for ever. With none left the timer is deleted, or paused with auto-delete off. */
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
/* Starts the period again from now. */
void lv_timer_reset(lv_timer_t* timer);
/* Stops (false) or restarts (true) every timer. */
void lv_timer_enable(bool en);
/* Milliseconds until the next timer is due, as the last handler call computed it. */
uint32_t lv_timer_get_time_until_next(void);
/* Timers in run order: NULL gives the first. */
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);

#ifdef __cplusplus
}
#endif
