#pragma once

/*
 * Animation timelines: animations placed at start times on one time axis and played together by
 * one animation of the timeline's progress. Every step applies each member's value for the
 * current time through its exec callback, and calls a member's start and completed callbacks as
 * the time enters and leaves it. Same thread rules as animations.
 */

#include "lv_anim.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_TIMELINE_PROGRESS_MAX 0xFFFF

lv_anim_timeline_t* lv_anim_timeline_create(void);
/* Stops the timeline and frees it; the members' variables keep their values. */
void lv_anim_timeline_delete(lv_anim_timeline_t* at);
/* Adds a copy of `a` starting `start_time` ms into the timeline. */
void lv_anim_timeline_add(lv_anim_timeline_t* at, uint32_t start_time, const lv_anim_t* a);
/* Plays from the current position to the end (or, reversed, to the start); returns the
 * timeline's whole play time. A finished timeline stays at its end. */
uint32_t lv_anim_timeline_start(lv_anim_timeline_t* at);
void lv_anim_timeline_pause(lv_anim_timeline_t* at);
void lv_anim_timeline_set_reverse(lv_anim_timeline_t* at, bool reverse);
void lv_anim_timeline_set_delay(lv_anim_timeline_t* at, uint32_t delay);
void lv_anim_timeline_set_repeat_count(lv_anim_timeline_t* at, uint32_t cnt);
void lv_anim_timeline_set_repeat_delay(lv_anim_timeline_t* at, uint32_t delay);
/* Jumps to `progress` (0..LV_ANIM_TIMELINE_PROGRESS_MAX) and applies the members' values. */
void lv_anim_timeline_set_progress(lv_anim_timeline_t* at, uint16_t progress);
void lv_anim_timeline_set_user_data(lv_anim_timeline_t* at, void* user_data);
uint32_t lv_anim_timeline_get_playtime(lv_anim_timeline_t* at);
bool lv_anim_timeline_get_reverse(lv_anim_timeline_t* at);
uint32_t lv_anim_timeline_get_delay(lv_anim_timeline_t* at);
uint16_t lv_anim_timeline_get_progress(lv_anim_timeline_t* at);
uint32_t lv_anim_timeline_get_repeat_count(lv_anim_timeline_t* at);
uint32_t lv_anim_timeline_get_repeat_delay(lv_anim_timeline_t* at);
void* lv_anim_timeline_get_user_data(lv_anim_timeline_t* at);

#ifdef __cplusplus
}
#endif
