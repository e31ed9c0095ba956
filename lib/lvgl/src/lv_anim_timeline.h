#pragma once

/*
 * Animation timelines: several animations placed at start times on one time axis and played,
 * paused, reversed or set to a progress together. The timeline only applies values through the
 * animations' exec callbacks; their own start, completed and deleted callbacks are not called.
 * Same thread and lock rules as animations.
 */

#include "lv_anim.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_TIMELINE_PROGRESS_MAX 0xFFFF

/* An empty timeline; owned by the caller until lv_anim_timeline_delete(). */
lv_anim_timeline_t* lv_anim_timeline_create(void);
/* Stops it and frees it. */
void lv_anim_timeline_delete(lv_anim_timeline_t* at);

/* Copies `a` onto the timeline at `start_time` ms (its own delay is ignored). */
void lv_anim_timeline_add(lv_anim_timeline_t* at, uint32_t start_time, const lv_anim_t* a);

/* Plays from the current position (forwards, or backwards when reversed); returns the playtime. */
uint32_t lv_anim_timeline_start(lv_anim_timeline_t* at);
/* Stops at the current position. */
void lv_anim_timeline_pause(lv_anim_timeline_t* at);

void lv_anim_timeline_set_reverse(lv_anim_timeline_t* at, bool reverse);
/* Wait before playing, when starting from the very beginning (or the end when reversed). */
void lv_anim_timeline_set_delay(lv_anim_timeline_t* at, uint32_t delay);
/* Extra plays after the first; LV_ANIM_REPEAT_INFINITE for ever; 0 for none. */
void lv_anim_timeline_set_repeat_count(lv_anim_timeline_t* at, uint32_t cnt);
void lv_anim_timeline_set_repeat_delay(lv_anim_timeline_t* at, uint32_t delay);
/* Jumps to `progress` (0 .. LV_ANIM_TIMELINE_PROGRESS_MAX of the playtime) and applies it. */
void lv_anim_timeline_set_progress(lv_anim_timeline_t* at, uint16_t progress);

/* The end of the last animation, ms. */
uint32_t lv_anim_timeline_get_playtime(lv_anim_timeline_t* at);
bool lv_anim_timeline_get_reverse(lv_anim_timeline_t* at);
uint16_t lv_anim_timeline_get_progress(lv_anim_timeline_t* at);
uint32_t lv_anim_timeline_get_delay(lv_anim_timeline_t* at);
uint32_t lv_anim_timeline_get_repeat_count(lv_anim_timeline_t* at);
uint32_t lv_anim_timeline_get_repeat_delay(lv_anim_timeline_t* at);

void lv_anim_timeline_set_user_data(lv_anim_timeline_t* at, void* user_data);
void* lv_anim_timeline_get_user_data(lv_anim_timeline_t* at);

#ifdef __cplusplus
}
#endif
