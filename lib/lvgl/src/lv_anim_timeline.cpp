/*
 * Animation timelines: one animation of the timeline's time (its variable is the timeline) drives
 * every member. Each step sets the time and applies every member's value for it; a member's start
 * and completed callbacks run as the time enters and leaves it while the timeline plays.
 */

#include "lv_internal.h"

// Plays a set of animations on one shared time axis. lv_anim_timeline_add copies each animation
// into an array with its start time, and lv_anim_timeline_start launches a single driver animation
// whose variable is the timeline. Each driver step goes through timeline_exec_cb to set_act_time,
// which also serves lv_anim_timeline_set_progress. There act_time is compared with every member's
// window to pick the value to apply, while the is_started and is_completed bits keep the callbacks
// from repeating within a pass.
struct lv_anim_timeline_dsc_t {
    lv_anim_t anim;
    uint32_t start_time;
    uint8_t is_started : 1;
    uint8_t is_completed : 1;
};

namespace {

void member_exec(lv_anim_t* a, int32_t value) {
    if(a->exec_cb) a->exec_cb(a->var, value);
    if(a->custom_exec_cb) a->custom_exec_cb(a, value);
}

// Declared early because set_act_time looks up the driver by this function's address, while the
// function itself calls set_act_time.
void timeline_exec_cb(void* var, int32_t v);

// Outside a play neither the callback nor the flag is touched, so jumping about with set_progress
// does not use up a member's start callback.
void start_member(lv_anim_timeline_dsc_t* d, bool playing) {
    if(!playing) return;
    if(!d->is_started && d->anim.start_cb) d->anim.start_cb(&d->anim);
    d->is_started = 1;
}

void complete_member(lv_anim_timeline_dsc_t* d, bool playing) {
    if(!playing) return;
    if(!d->is_completed && d->anim.completed_cb) d->anim.completed_cb(&d->anim);
    d->is_completed = 1;
}

void set_act_time(lv_anim_timeline_t* at, int32_t act_time) {
    at->act_time = static_cast<uint32_t>(act_time);
    // The driver is found by its variable and exec callback together. A paused or never started
    // timeline has none, so only values are applied.
    const bool playing = lv_anim_get(at, timeline_exec_cb) != nullptr;
    for(uint32_t i = 0; i < at->anim_dsc_cnt; i++) {
        lv_anim_timeline_dsc_t* d = &at->anim_dsc[i];
        lv_anim_t* a = &d->anim;
        const int32_t start = static_cast<int32_t>(d->start_time);
        const int32_t end = start + a->duration;
        if(act_time < start) {
            // Without early_apply a member's variable is left alone until the time reaches its
            // start.
            if(!a->early_apply) continue;
            /* Played backwards, the time has passed through the whole member. */
            if(at->reverse) start_member(d, playing);
            else if(playing) d->is_started = 0;
            // The value is applied between the start and completed callbacks, so a step that jumps
            // over the whole member still runs them in order.
            member_exec(a, a->start_value);
            if(at->reverse) complete_member(d, playing);
            else if(playing) d->is_completed = 0;
        }
        else if(act_time <= end) {
            start_member(d, playing);
            // Path callbacks read act_time from the animation, so the member's local time must be
            // stored before the path is evaluated.
            a->act_time = act_time - start;
            member_exec(a, a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a));
            // Which edge completes a member depends on the direction. One starting at 100 and
            // lasting 200 completes at 300 forwards and at 100 in reverse.
            const bool at_end = at->reverse ? act_time == start : act_time == end;
            if(at_end) complete_member(d, playing);
            else if(playing) d->is_completed = 0;
        }
        else {
            if(!at->reverse) start_member(d, playing);
            else if(playing) d->is_started = 0;
            member_exec(a, a->end_value);
            if(!at->reverse) complete_member(d, playing);
            else if(playing) d->is_completed = 0;
        }
    }
}

void timeline_exec_cb(void* var, int32_t v) { set_act_time(static_cast<lv_anim_timeline_t*>(var), v); }

/* The time axis maps straight onto the timeline's time. */
int32_t timeline_path_cb(const lv_anim_t* a) {
    // One millisecond of play moves the timeline by one millisecond. Resumed at 300 towards 1000,
    // the driver lasts 700, and after 350 of it the time is 650.
    return lv_map(a->act_time, 0, a->duration, a->start_value, a->end_value);
}

}  // namespace

lv_anim_timeline_t* lv_anim_timeline_create(void) {
    auto* at = static_cast<lv_anim_timeline_t*>(lv_malloc_zeroed(sizeof(lv_anim_timeline_t)));
    LV_ASSERT_MALLOC(at);
    at->repeat_count = 1;
    return at;
}

void lv_anim_timeline_delete(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    // The driver holds a pointer to the timeline, so it must go before the memory is freed.
    lv_anim_timeline_pause(at);
    lv_free(at->anim_dsc);
    lv_free(at);
}

void lv_anim_timeline_add(lv_anim_timeline_t* at, uint32_t start_time, const lv_anim_t* a) {
    LV_ASSERT_NULL(at);
    auto* dsc = static_cast<lv_anim_timeline_dsc_t*>(
        lv_realloc(at->anim_dsc, (at->anim_dsc_cnt + 1) * sizeof(lv_anim_timeline_dsc_t)));
    LV_ASSERT_MALLOC(dsc);
    // Growing the array may move it, so the new address is stored before the new slot is taken.
    at->anim_dsc = dsc;
    lv_anim_timeline_dsc_t& d = at->anim_dsc[at->anim_dsc_cnt++];
    std::memset(&d, 0, sizeof(d));
    d.anim = *a;
    d.start_time = start_time;
    /* A member that animates its own record follows it into the timeline. */
    if(a->var == a) d.anim.var = &d.anim;
}

// Plays from act_time to the playtime, or to 0 in reverse, with the remaining distance as the
// duration. With a playtime of 1000 and act_time at 300, that is 700 ms forwards or 300 ms in
// reverse.
uint32_t lv_anim_timeline_start(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    const uint32_t playtime = lv_anim_timeline_get_playtime(at);
    const int32_t start = static_cast<int32_t>(at->act_time);
    const int32_t end = at->reverse ? 0 : static_cast<int32_t>(playtime);
    const uint32_t duration = static_cast<uint32_t>(end > start ? end - start : start - end);
    /* Only a play from its beginning starts the members' callbacks afresh. */
    if((!at->reverse && at->act_time == 0) || (at->reverse && at->act_time == playtime)) {
        for(uint32_t i = 0; i < at->anim_dsc_cnt; i++) {
            at->anim_dsc[i].is_started = 0;
            at->anim_dsc[i].is_completed = 0;
        }
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, at);
    lv_anim_set_exec_cb(&a, timeline_exec_cb);
    lv_anim_set_values(&a, start, end);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_path_cb(&a, timeline_path_cb);
    lv_anim_set_repeat_count(&a, at->repeat_count);
    lv_anim_set_repeat_delay(&a, at->repeat_delay);
    lv_anim_set_delay(&a, at->delay);
    lv_anim_set_early_apply(&a, true);
    lv_anim_start(&a);
    return playtime;
}

// act_time is kept, so a later start resumes from the same position.
void lv_anim_timeline_pause(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    lv_anim_delete(at, timeline_exec_cb);
}

// The driver's end point is fixed when it starts, so travel turns round only at the next start.
void lv_anim_timeline_set_reverse(lv_anim_timeline_t* at, bool reverse) { at->reverse = reverse; }

// The delay and the repeat settings are copied into the driver at start, so changes apply from the
// next start.
void lv_anim_timeline_set_delay(lv_anim_timeline_t* at, uint32_t delay) { at->delay = delay; }

void lv_anim_timeline_set_repeat_count(lv_anim_timeline_t* at, uint32_t cnt) { at->repeat_count = cnt; }

void lv_anim_timeline_set_repeat_delay(lv_anim_timeline_t* at, uint32_t delay) { at->repeat_delay = delay; }

// With a playtime of 1000, a progress of 13107 (a fifth of the maximum) gives time 200. A running
// driver is not moved, and its next step sets the time again.
void lv_anim_timeline_set_progress(lv_anim_timeline_t* at, uint16_t progress) {
    LV_ASSERT_NULL(at);
    const uint32_t playtime = lv_anim_timeline_get_playtime(at);
    set_act_time(at, lv_map(progress, 0, LV_ANIM_TIMELINE_PROGRESS_MAX, 0, static_cast<int32_t>(playtime)));
}

void lv_anim_timeline_set_user_data(lv_anim_timeline_t* at, void* user_data) { at->user_data = user_data; }

// The latest member end, not the sum: members at 0 lasting 500 and at 300 lasting 400 give 700. An
// empty timeline gives 0, and one endless member makes the whole timeline endless. The timeline's
// own delay and repeats are not counted.
uint32_t lv_anim_timeline_get_playtime(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    uint32_t playtime = 0;
    for(uint32_t i = 0; i < at->anim_dsc_cnt; i++) {
        const uint32_t member = lv_anim_get_playtime(&at->anim_dsc[i].anim);
        if(member == LV_ANIM_PLAYTIME_INFINITE) return member;
        const uint32_t end = at->anim_dsc[i].start_time + member;
        if(end > playtime) playtime = end;
    }
    return playtime;
}

bool lv_anim_timeline_get_reverse(lv_anim_timeline_t* at) { return at->reverse; }

uint32_t lv_anim_timeline_get_delay(lv_anim_timeline_t* at) { return at->delay; }

uint16_t lv_anim_timeline_get_progress(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    const uint32_t playtime = lv_anim_timeline_get_playtime(at);
    return static_cast<uint16_t>(
        lv_map(static_cast<int32_t>(at->act_time), 0, static_cast<int32_t>(playtime), 0, LV_ANIM_TIMELINE_PROGRESS_MAX));
}

uint32_t lv_anim_timeline_get_repeat_count(lv_anim_timeline_t* at) { return at->repeat_count; }

uint32_t lv_anim_timeline_get_repeat_delay(lv_anim_timeline_t* at) { return at->repeat_delay; }

void* lv_anim_timeline_get_user_data(lv_anim_timeline_t* at) { return at->user_data; }
