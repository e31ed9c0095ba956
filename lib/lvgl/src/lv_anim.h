#pragma once

/*
 * Animations: a value runs from a start to an end over a duration along a path, and an "exec"
 * callback applies each new value to a variable. They advance from one toolkit timer, so their
 * callbacks run inside lv_timer_handler() with the lock held. The caller fills an lv_anim_t with
 * lv_anim_init() and the setters and starts it; the toolkit runs its own copy.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFu
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFFu

typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
/* Applies `value` to `var`; lv_obj_set_x() and friends fit this shape. */
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t* a, int32_t value);
/* After the delay, when the first value is applied. */
typedef void (*lv_anim_start_cb_t)(lv_anim_t* a);
/* When the animation has played through, repeats and playback included; it is deleted next. */
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
/* When the animation is deleted, completed or not. */
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);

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
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;      /* ms of one play */
    int32_t act_time;      /* ms into the current play; negative while waiting */
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;   /* plays left; LV_ANIM_REPEAT_INFINITE for ever */
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    uint32_t last_timer_run;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;
};

/* Defaults: linear 0 -> 100 over 500 ms, no delay, played once, start value applied at start. */
void lv_anim_init(lv_anim_t* a);

void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb);
/* After each forward play, play back from end to start over `duration` ms. */
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay);
/* Plays in all; LV_ANIM_REPEAT_INFINITE for ever. */
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
/* Whether the start value is applied already when the animation starts, before its delay. */
void lv_anim_set_early_apply(lv_anim_t* a, bool en);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);
/* Control points of lv_anim_path_custom_bezier3 on the 0..1024 scale (see lv_cubic_bezier()). */
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2);

/*
 * Starts a copy of `a`. A running animation on the same variable with the same exec callback is
 * deleted first. Returns the running copy, valid until it completes or is deleted.
 */
lv_anim_t* lv_anim_start(const lv_anim_t* a);

uint32_t lv_anim_get_delay(const lv_anim_t* a);
/* Total time of all plays with their delays; LV_ANIM_PLAYTIME_INFINITE when repeating for ever. */
uint32_t lv_anim_get_playtime(const lv_anim_t* a);
void* lv_anim_get_user_data(const lv_anim_t* a);

/*
 * Deletes the running animations of `var` (NULL: any variable) whose exec callback is `exec_cb`
 * (NULL: any). Their deleted callbacks run; completed callbacks do not. Returns whether one was
 * deleted. Allowed from animation callbacks.
 */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
/* The same for animations with a custom exec callback; `a` gives the variable. */
bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_delete_all(void);

/* The running animation of `var` with `exec_cb`, or NULL. */
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);

/* Advances every animation to the current tick at once. */
void lv_anim_refr_now(void);

int32_t lv_anim_path_linear(const lv_anim_t* a);
/* CSS ease-in: cubic Bézier (0.42, 0, 1, 1). */
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
/* CSS ease-out: cubic Bézier (0, 0, 0.58, 1). */
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
/* CSS ease-in-out: cubic Bézier (0.42, 0, 0.58, 1). */
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
/* The Bézier of lv_anim_set_bezier3_param(). */
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a);

#ifdef __cplusplus
}
#endif
