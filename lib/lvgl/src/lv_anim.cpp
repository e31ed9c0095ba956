/*
 * Animations and their paths. The toolkit keeps heap copies of the started animations in a list,
 * newest first, and advances them from one timer. Callbacks may start and delete animations: the
 * walk then starts over from the head, and a per-run flag keeps an animation from advancing twice
 * in one run.
 */

#include "lv_internal.h"

#include <cstddef>

namespace {

// The list links wrap the public record, so the lv_anim_t pointer that lv_anim_start() returns
// points into the middle of this heap block. The block has to be freed through node_of(), not
// through that pointer.
struct AnimNode {
    AnimNode* prev;
    AnimNode* next;
    lv_anim_t anim;
};

AnimNode* node_of(lv_anim_t* a) {
    // Works only for an animation embedded in a node. The record a caller fills with
    // lv_anim_init() has no links in front of it, so it must not be passed here.
    return reinterpret_cast<AnimNode*>(reinterpret_cast<uint8_t*>(a) - offsetof(AnimNode, anim));
}

AnimNode*& head() { return *reinterpret_cast<AnimNode**>(&lv_global.anim_head); }

/* The timer runs only while there is something to animate. */
void mark_list_change(void) {
    // Tells anim_timer_cb() that the next pointer of the node it is at can no longer be relied on.
    lv_global.anim_list_changed = true;
    if(!lv_global.anim_timer) return;
    if(head() == nullptr) lv_timer_pause(lv_global.anim_timer);
    else lv_timer_resume(lv_global.anim_timer);
}

void unlink(AnimNode* n) {
    // A node without a predecessor is the head, so the head itself moves on.
    if(n->prev) n->prev->next = n->next;
    else head() = n->next;
    if(n->next) n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

/* The animation being advanced now, and whether a callback deleted it meanwhile. */
lv_anim_t* running_anim;
// Meaningful only during step(): anim_timer_cb() clears it before each step, and the code there
// must test it after a callback before touching the animation again.
bool running_deleted;

/* Removes the animation from the list, then runs its callbacks and frees it. */
void remove_and_free(lv_anim_t* a, bool completed) {
    // Unlinking comes first, so callbacks that search, delete or start animations no longer meet
    // this one and cannot free it a second time.
    unlink(node_of(a));
    mark_list_change();
    if(a == running_anim) running_deleted = true;
    if(completed && a->completed_cb) a->completed_cb(a);
    if(a->deleted_cb) a->deleted_cb(a);
    // Freed last because both callbacks still receive the record.
    lv_free(node_of(a));
}

void apply(lv_anim_t* a, int32_t value) {
    if(a->exec_cb) a->exec_cb(a->var, value);
    // The flag is tested before `a` is read, since exec_cb may have deleted the animation and
    // freed its memory.
    if(!running_deleted && a->custom_exec_cb) a->custom_exec_cb(a, value);
}

/* A new animation ends older ones that drive the same variable with the same exec callback. */
void remove_concurrent(lv_anim_t* current) {
    // Without a plain exec callback there is nothing to compare, so animations with only a custom
    // one replace nothing.
    if(current->exec_cb == nullptr) return;
    AnimNode* n = head();
    while(n) {
        lv_anim_t* a = &n->anim;
        // An older animation still waiting out its delay without early apply has not written to
        // the variable yet, so it is left alone.
        if(a != current && a->var == current->var && a->exec_cb == current->exec_cb &&
           (a->act_time >= 0 || a->early_apply)) {
            remove_and_free(a, false);
            // The deleted callback may have removed the neighbours too, so the search starts again
            // from the head.
            n = head();
            continue;
        }
        n = n->next;
    }
}

uint32_t speed_to_time(uint32_t speed_or_time, int32_t start, int32_t end) {
    // Bit 31 marks a code from lv_anim_speed_clamped(); other values are already milliseconds and
    // pass through unchanged.
    if((speed_or_time & 0x80000000u) == 0) return speed_or_time;
    // Computed in 64 bits because the distance between two int32_t values can exceed the 32-bit
    // signed range.
    const int64_t d = static_cast<int64_t>(end) - start;
    const uint32_t dist = static_cast<uint32_t>(d < 0 ? -d : d);
    const uint32_t speed = speed_or_time & 0x3FF;
    const uint32_t max_time = (speed_or_time >> 20) & 0x3FF;
    const uint32_t min_time = (speed_or_time >> 10) & 0x3FF;
    // Speed and times are stored in tens. A speed of 200 is stored as 20, so a distance of 300
    // takes 300 * 100 / 20 = 1500 ms. Speeds below 5 are stored as 0 and take the maximum time.
    const uint32_t time = speed ? dist * 100 / speed : max_time * 10;
    return LV_CLAMP(min_time * 10, time, max_time * 10);
}

/* One play has ended: play back, repeat, or complete. */
void completed_handler(lv_anim_t* a) {
    // Only the end of a forward play counts, so a forward play and its reverse play use up one
    // repeat together.
    if(!a->reverse_play_in_progress && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    // With a count of 1 and a reverse duration, the forward play brings the count to 0 but the
    // animation goes on; it completes when the reverse play ends.
    if(a->repeat_cnt == 0 && (a->reverse_duration == 0 || a->reverse_play_in_progress)) {
        remove_and_free(a, true);
        return;
    }
    /* A repeat keeps the time that ran over the end; the reverse play waits its delay exactly. */
    const int32_t over_time = a->act_time > a->duration ? a->act_time - a->duration : 0;
    // With a duration of 500, a time of 516 and a repeat delay of 100, the next play starts at 16
    // - 100 = -84, that is, in 84 ms.
    a->act_time = over_time - static_cast<int32_t>(a->repeat_delay);
    if(a->reverse_duration != 0) {
        if(!a->reverse_play_in_progress) a->act_time = -static_cast<int32_t>(a->reverse_delay);
        a->reverse_play_in_progress = !a->reverse_play_in_progress;
        // Swapping the values and the durations lets step() play backwards with the same code; the
        // swap at the end of the reverse play restores the forward order.
        const int32_t v = a->start_value;
        a->start_value = a->end_value;
        a->end_value = v;
        const uint32_t d = static_cast<uint32_t>(a->duration);
        a->duration = static_cast<int32_t>(a->reverse_duration);
        a->reverse_duration = d;
    }
    // Makes step() run the start callback again once the delay of the next play is over.
    a->start_cb_called = 0;
}

int32_t value_of(lv_anim_t* a) {
    /* A zero-length animation has nowhere to go but its end (LVGL 9.4 would keep the start). */
    if(a->duration == 0) return a->end_value;
    return a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
}

/* Advances one animation by the time since it last ran; it may be gone afterwards. */
void step(lv_anim_t* a) {
    const uint32_t elapsed = lv_tick_elaps(a->last_timer_run);
    a->act_time += static_cast<int32_t>(elapsed);
    a->last_timer_run = lv_tick_get();
    if(!a->start_cb_called && a->act_time >= 0) {
        if(!a->early_apply && a->get_value_cb) {
            // Moves the whole range onto the current value: 0..50 with a current value of 30
            // becomes 30..80. With early apply, lv_anim_start() has already done this.
            const int32_t shift = a->get_value_cb(a) - a->start_value;
            a->start_value += shift;
            a->end_value += shift;
        }
        if(a->start_cb) a->start_cb(a);
        // The start callback may have deleted the animation, so nothing of it may be read from
        // here on.
        if(running_deleted) return;
        a->start_cb_called = 1;
        remove_concurrent(a);
    }
    if(a->act_time < 0) return;
    const int32_t before = a->act_time;
    const int32_t value = value_of(a);
    // Callbacks run only when the value changes, so a slow animation does not repeat the same
    // value at each timer run.
    if(value != a->current_value) {
        a->current_value = value;
        apply(a, value);
        if(running_deleted) return;
    }
    /* An exec callback that moved the time knows better than the end check. */
    if(a->act_time == before && a->act_time >= a->duration) completed_handler(a);
}

void anim_timer_cb(lv_timer_t*) {
    // Flipping one bit makes the animations marked in the previous run due again, without a pass
    // to reset them.
    lv_global.anim_run_round = !lv_global.anim_run_round;
    const uint8_t round = lv_global.anim_run_round ? 1 : 0;
    AnimNode* n = head();
    while(n) {
        lv_anim_t* a = &n->anim;
        // Cleared before the step, so that afterwards it reports only changes made during this
        // step.
        lv_global.anim_list_changed = false;
        if(a->run_round != round && !a->is_paused) {
            a->run_round = round;
            running_anim = a;
            running_deleted = false;
            step(a);
            running_anim = nullptr;
        }
        // After a change `n` may be freed, so its next pointer is not read. Restarting at the head
        // is harmless, as animations already advanced carry this run's mark.
        n = lv_global.anim_list_changed ? head() : n->next;
    }
}

bool matches(const lv_anim_t* a, const void* var, lv_anim_exec_xcb_t exec_cb) {
    // Null matches anything, so lv_anim_delete(nullptr, nullptr) removes every animation.
    return (var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb);
}

int32_t bezier_path(const lv_anim_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    const int32_t step = lv_cubic_bezier(t, x1, y1, x2, y2);
    // The curve may give a step beyond the full scale, which is how a path can pass the end value.
    int32_t v = step * (a->end_value - a->start_value);
    v = v >> LV_BEZIER_VAL_SHIFT;
    return v + a->start_value;
}

}  // namespace

void lv_anim_core_init(void) {
    lv_global.anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    // The list is normally empty here, so this pauses the new timer until an animation starts.
    mark_list_change();
}

void lv_anim_core_deinit(void) {
    // Done while the timer pointer is still set, because each removal updates the timer through
    // mark_list_change().
    lv_anim_delete_all();
    lv_global.anim_timer = nullptr; /* freed with the other timers */
}

void lv_anim_init(lv_anim_t* a) {
    std::memset(a, 0, sizeof(*a));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

void lv_anim_set_var(lv_anim_t* a, void* var) { a->var = var; }
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) { a->custom_exec_cb = exec_cb; }
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) { a->duration = static_cast<int32_t>(duration); }
// A delay is a negative play time that counts up to 0, so it shares act_time and needs no field of
// its own.
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) { a->act_time = -static_cast<int32_t>(delay); }
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    // A marker unlikely to equal a real value, so that the first value step() computes counts as a
    // change and is applied.
    a->current_value = INT32_MIN;
    a->end_value = end;
}
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t get_value_cb) { a->get_value_cb = get_value_cb; }
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb) { a->completed_cb = completed_cb; }
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb) { a->deleted_cb = deleted_cb; }
void lv_anim_set_reverse_duration(lv_anim_t* a, uint32_t duration) { a->reverse_duration = duration; }
void lv_anim_set_reverse_delay(lv_anim_t* a, uint32_t delay) { a->reverse_delay = delay; }
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) { a->repeat_cnt = cnt; }
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) { a->repeat_delay = delay; }
void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en ? 1 : 0; }
void lv_anim_set_user_data(lv_anim_t* a, void* user_data) { a->user_data = user_data; }
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3 = {x1, y1, x2, y2};
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    LV_ASSERT_INIT();
    auto* n = static_cast<AnimNode*>(lv_malloc(sizeof(AnimNode)));
    LV_ASSERT_MALLOC(n);
    lv_anim_t* na = &n->anim;
    *na = *a;
    // A variable that points at the caller's record is redirected to the copy, which outlives that
    // record.
    if(a->var == a) na->var = na;
    // Carries the current run's mark, so an animation started from a callback first advances in
    // the next run.
    na->run_round = lv_global.anim_run_round ? 1 : 0;
    na->last_timer_run = lv_tick_get();
    na->is_paused = 0;
    na->reverse_play_in_progress = 0;
    na->start_cb_called = 0;
    // Speed codes need the distance, so they are resolved once the values are known. The shift by
    // get_value_cb below moves both ends alike and leaves the distance as it is.
    na->duration = static_cast<int32_t>(speed_to_time(static_cast<uint32_t>(na->duration), na->start_value, na->end_value));
    na->reverse_duration = speed_to_time(na->reverse_duration, na->start_value, na->end_value);
    /* The newest animation comes first in the list, and so runs first in each step. */
    n->prev = nullptr;
    n->next = head();
    if(n->next) n->next->prev = n;
    head() = n;
    if(na->early_apply) {
        // Older animations go before the first value is written, so their deleted callbacks run
        // before the variable changes.
        remove_concurrent(na);
        if(na->get_value_cb) {
            const int32_t shift = na->get_value_cb(na) - na->start_value;
            na->start_value += shift;
            na->end_value += shift;
        }
        const int32_t v = na->duration == 0 ? na->end_value : na->start_value;
        na->current_value = v;
        if(na->exec_cb && na->var) na->exec_cb(na->var, v);
        if(na->custom_exec_cb) na->custom_exec_cb(na, v);
    }
    // Wakes the timer if it was paused and makes a walk in progress start over.
    mark_list_change();
    return na;
}

uint32_t lv_anim_get_delay(const lv_anim_t* a) { return a->act_time < 0 ? static_cast<uint32_t>(-a->act_time) : 0; }

uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    // With duration 500, repeat delay 100, reverse 300 after 50 and a count of 2, the result is
    // (600 + 350) * 2 = 1900. The repeat delay is counted after the last play as well.
    uint32_t play = static_cast<uint32_t>(a->duration) + a->repeat_delay;
    if(a->reverse_duration) play += a->reverse_duration + a->reverse_delay;
    const uint32_t plays = a->repeat_cnt ? a->repeat_cnt : 1;
    return play * plays;
}

uint32_t lv_anim_get_time(const lv_anim_t* a) { return static_cast<uint32_t>(a->duration); }
uint32_t lv_anim_get_repeat_count(const lv_anim_t* a) { return a->repeat_cnt; }
void* lv_anim_get_user_data(const lv_anim_t* a) { return a->user_data; }

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    AnimNode* n = head();
    while(n) {
        if(matches(&n->anim, var, exec_cb)) {
            remove_and_free(&n->anim, false);
            deleted = true;
            /* The deleted callback may have changed the list. */
            n = head();
            continue;
        }
        n = n->next;
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    while(head()) remove_and_free(&head()->anim, false);
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    // The list is newest first, so the latest match is returned.
    for(AnimNode* n = head(); n; n = n->next) {
        if(matches(&n->anim, var, exec_cb)) return &n->anim;
    }
    return nullptr;
}

lv_timer_t* lv_anim_get_timer(void) { return lv_global.anim_timer; }

bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    // A null `a` leaves the variable open and matches on the callback alone.
    return lv_anim_delete(a ? a->var : nullptr, reinterpret_cast<lv_anim_exec_xcb_t>(exec_cb));
}

lv_anim_t* lv_anim_custom_get(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    return lv_anim_get(a ? a->var : nullptr, reinterpret_cast<lv_anim_exec_xcb_t>(exec_cb));
}

uint16_t lv_anim_count_running(void) {
    uint16_t n = 0;
    // Waiting and paused animations are in the list too and are counted.
    for(AnimNode* p = head(); p; p = p->next) n++;
    return n;
}

uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    /* Ten units resolution in ten bits each: up to 10230. */
    speed = LV_MIN(speed, 10230u);
    min_time = LV_MIN(min_time, 10230u);
    max_time = LV_MIN(max_time, 10230u);
    // Adding 5 rounds to the nearest ten: 205 becomes 21. The limit of 10230 becomes 1023, the
    // largest value that fits ten bits.
    speed = (speed + 5) / 10;
    min_time = (min_time + 5) / 10;
    max_time = (max_time + 5) / 10;
    // The maximum time sits in bits 20 to 29, the minimum in bits 10 to 19 and the speed in bits 0
    // to 9, as speed_to_time() unpacks them.
    return 0x80000000u + (max_time << 20) + (min_time << 10) + speed;
}

uint32_t lv_anim_speed(uint32_t speed) { return lv_anim_speed_clamped(speed, 0, 10000); }

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    const int64_t d = static_cast<int64_t>(end) - start;
    const uint32_t dist = static_cast<uint32_t>(d < 0 ? -d : d);
    if(speed == 0) return 0;
    uint32_t time = dist * 1000 / speed;
    // At least 1 ms, even for no distance; only a speed of 0 gives 0.
    if(time == 0) time++;
    return time;
}

// The timer callback ignores its argument, so it can be called without a timer.
void lv_anim_refr_now(void) { anim_timer_cb(nullptr); }

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    const int32_t step = lv_map(a->act_time, 0, a->duration, 0, LV_ANIM_RESOLUTION);
    // Halfway from 100 to 200 the step is 512, and 512 * 100 >> 10 = 50 gives 150.
    int32_t v = step * (a->end_value - a->start_value);
    v = v >> LV_ANIM_RES_SHIFT;
    return v + a->start_value;
}

int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(1),
                       LV_BEZIER_VAL_FLOAT(1));
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.58),
                       LV_BEZIER_VAL_FLOAT(1));
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.58),
                       LV_BEZIER_VAL_FLOAT(1));
}

// The last control value lies above the 1024 that stands for the end, which lifts the curve past
// it before it settles.
int32_t lv_anim_path_overshoot(const lv_anim_t* a) { return bezier_path(a, 341, 0, 683, 1300); }

int32_t lv_anim_path_bounce(const lv_anim_t* a) {
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    // From here `diff` is the height of the current part and `t` the position on one falling
    // curve; the result is how far the value still is from the end.
    int32_t diff = a->end_value - a->start_value;
    /* Five parts: the fall, then two bounces back up and down again, each smaller. */
    if(t < 408) {
        t = (t * 2500) >> LV_BEZIER_VAL_SHIFT;
    }
    else if(t < 614) {
        // Running `t` backwards climbs the same curve, away from the end value. The height is a
        // twentieth of the range, so 10 for a range of 200.
        t = LV_BEZIER_VAL_MAX - (t - 408) * 5;
        diff = diff / 20;
    }
    else if(t < 819) {
        t = (t - 614) * 5;
        diff = diff / 20;
    }
    else if(t < 921) {
        t = LV_BEZIER_VAL_MAX - (t - 819) * 10;
        // The second bounce is half as high as the first and runs through its time twice as fast.
        diff = diff / 40;
    }
    else {
        t = (t - 921) * 10;
        diff = diff / 40;
    }
    // The scaled parts can slightly miss the ends of the scale: at 613 the first rise gives 1024 -
    // 205 * 5 = -1.
    t = LV_CLAMP(0, t, static_cast<int32_t>(LV_BEZIER_VAL_MAX));
    const int32_t step = lv_bezier3(t, LV_BEZIER_VAL_MAX, 800, 500, 0);
    int32_t v = step * diff;
    v = v >> LV_BEZIER_VAL_SHIFT;
    // The curve starts at full height, which yields the start value, and falls to 0, which yields
    // the end value.
    return a->end_value - v;
}

int32_t lv_anim_path_step(const lv_anim_t* a) {
    return a->act_time >= a->duration ? a->end_value : a->start_value;
}

int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const lv_anim_bezier3_para_t& p = a->parameter.bezier3;
    return bezier_path(a, p.x1, p.y1, p.x2, p.y2);
}
