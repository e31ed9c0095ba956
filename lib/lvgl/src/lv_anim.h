#pragma once

/*
 * Animations: a value runs from a start to an end over a duration along a path, and an exec
 * callback applies each new value to a variable. They advance from one timer every
 * LV_DEF_REFR_PERIOD ms, so their callbacks run inside lv_timer_handler() with the lock held. The
 * caller fills an lv_anim_t with lv_anim_init() and the setters and starts it; the toolkit runs
 * its own copy. Starting an animation ends a running one of the same variable and exec callback
 * once the new one starts (at once, unless it waits for a delay without early apply).
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF
#define LV_ANIM_RES_SHIFT 10
#define LV_ANIM_RESOLUTION 1024

typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
/* Applies `value` to `var`; lv_obj_set_x() and friends fit this shape. */
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t* a, int32_t value);
/* When the animation starts a play (after its delay), a reverse play or a repeat. */
typedef void (*lv_anim_start_cb_t)(lv_anim_t* a);
/* When it has played through, repeats and reverse plays included; deleted right after. */
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
/* When it is deleted, completed or not. */
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);
/* The current value of the variable, for animations relative to it. */
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t* a);

typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} lv_anim_bezier3_para_t;

/* Fill with lv_anim_init() and the setters; read in callbacks. */
struct lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;          /* ms of one play; with bit 31 set a code of lv_anim_speed_clamped() */
    int32_t act_time;          /* ms into the current play; negative while waiting */
    uint32_t reverse_delay;
    uint32_t reverse_duration; /* ms of the play back to the start after each play; 0: none */
    uint32_t repeat_delay;
    uint32_t repeat_cnt;       /* plays left; LV_ANIM_REPEAT_INFINITE for ever */
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    uint32_t last_timer_run;
    uint8_t is_paused : 1;
    uint8_t reverse_play_in_progress : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;
};

/* Defaults: linear, duration 500 ms, no delay, played once, start value applied at start. */
void lv_anim_init(lv_anim_t* a);

void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
/* An exec callback that gets the animation itself; such animations never replace each other. */
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb);
/* Start and end become offsets from the value this returns when the animation starts. */
void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t get_value_cb);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb);
/* After each forward play, play back from end to start over `duration` ms (0: never). */
void lv_anim_set_reverse_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_reverse_delay(lv_anim_t* a, uint32_t delay);
/* Plays in all (0 counts as 1); LV_ANIM_REPEAT_INFINITE for ever. */
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
/* Whether the start value is applied at lv_anim_start(), before the delay. */
void lv_anim_set_early_apply(lv_anim_t* a, bool en);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);
/* Control points of lv_anim_path_custom_bezier3 on the 0..1024 scale (see lv_cubic_bezier()). */
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2);

/*
 * Starts a copy of `a` and returns it; the copy is valid until it completes or is deleted. A
 * duration of 0 applies the end value at once (LVGL itself would apply the start value).
 */
lv_anim_t* lv_anim_start(const lv_anim_t* a);

/* The delay left before the animation starts. */
uint32_t lv_anim_get_delay(const lv_anim_t* a);
/* Time of all plays with their reverse plays and delays, the start delay not included;
 * LV_ANIM_PLAYTIME_INFINITE when it repeats for ever. */
uint32_t lv_anim_get_playtime(const lv_anim_t* a);
uint32_t lv_anim_get_time(const lv_anim_t* a);
uint32_t lv_anim_get_repeat_count(const lv_anim_t* a);
void* lv_anim_get_user_data(const lv_anim_t* a);

/*
 * Deletes the running animations of `var` (NULL: any) whose exec callback is `exec_cb` (NULL:
 * any). Their deleted callbacks run, their completed callbacks do not. Returns whether one was
 * deleted. Allowed from animation callbacks.
 */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
/* The running animation of `var` with `exec_cb`, or NULL. */
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
/* The timer that advances every animation. */
lv_timer_t* lv_anim_get_timer(void);
/*
 * As LVGL 9.4 does it: deletes the animations of a->var whose plain exec callback is `exec_cb`
 * cast to that type, so it never matches an animation that only has a custom exec callback.
 */
bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
lv_anim_t* lv_anim_custom_get(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
uint16_t lv_anim_count_running(void);

/* A duration code: `speed` units per second, clamped to min_time..max_time ms; lv_anim_start()
 * turns it into milliseconds from the distance between start and end. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
uint32_t lv_anim_speed(uint32_t speed);
/* Milliseconds to cover start..end at `speed` units per second. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);

/* Advances every animation to the current tick at once. */
void lv_anim_refr_now(void);

int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
/* Beyond the end value, then back. */
int32_t lv_anim_path_overshoot(const lv_anim_t* a);
/* Bounces back from the end value twice. */
int32_t lv_anim_path_bounce(const lv_anim_t* a);
/* The start value until the end, then the end value. */
int32_t lv_anim_path_step(const lv_anim_t* a);
/* The Bézier of lv_anim_set_bezier3_param(). */
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a);

#ifdef __cplusplus
}
#endif
