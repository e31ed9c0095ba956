/*
 * Animations and their paths. The toolkit keeps heap copies of the started animations and
 * advances them from one timer. Callbacks may start and delete animations: the walk then starts
 * over, and a per-run flag keeps an animation from advancing twice in one run.
 */

#include "lv_internal.h"

namespace {

bool anim_gone(lv_anim_t* a, uint32_t version) {
    return lv_global.anim_list_version != version && lv_global.anims.find(a) < 0;
}

/* Either callback may delete the animation; the second one then does not run. */
void anim_apply(lv_anim_t* a, int32_t value) {
    const uint32_t version = lv_global.anim_list_version;
    lv_anim_custom_exec_cb_t custom = a->custom_exec_cb;
    if(a->exec_cb) a->exec_cb(a->var, value);
    if(custom && !anim_gone(a, version)) custom(a, value);
}

void anim_list_changed(void) {
    lv_global.anim_list_version++;
    if(!lv_global.anim_timer) return;
    if(lv_global.anims.count == 0) lv_timer_pause(lv_global.anim_timer);
    else lv_timer_resume(lv_global.anim_timer);
}

/* Removes `a` from the list, runs its callbacks and frees it. */
void anim_remove(uint32_t index, bool completed) {
    lv_anim_t* a = lv_global.anims[index];
    lv_global.anims.erase(index);
    anim_list_changed();
    if(completed && a->completed_cb) a->completed_cb(a);
    if(a->deleted_cb) a->deleted_cb(a);
    lv_free(a);
}

void swap_direction(lv_anim_t* a) {
    int32_t v = a->start_value;
    a->start_value = a->end_value;
    a->end_value = v;
    uint32_t d = static_cast<uint32_t>(a->duration);
    a->duration = static_cast<int32_t>(a->playback_duration);
    a->playback_duration = d;
}

/* A play ended: play back, repeat, or complete. */
void anim_play_ended(lv_anim_t* a) {
    if(a->playback_duration != 0 && !a->playback_now) {
        a->playback_now = 1;
        swap_direction(a);
        a->act_time = -static_cast<int32_t>(a->playback_delay);
        return;
    }
    if(a->playback_now) {
        a->playback_now = 0;
        swap_direction(a);
    }
    if(a->repeat_cnt != LV_ANIM_REPEAT_INFINITE && a->repeat_cnt > 0) a->repeat_cnt--;
    if(a->repeat_cnt == 0) {
        anim_remove(static_cast<uint32_t>(lv_global.anims.find(a)), true);
        return;
    }
    a->act_time = -static_cast<int32_t>(a->repeat_delay);
}

/* Advances one animation; it may be gone afterwards. */
void anim_step(lv_anim_t* a) {
    const uint32_t version = lv_global.anim_list_version;
    uint32_t elapsed = lv_tick_elaps(a->last_timer_run);
    a->last_timer_run = lv_tick_get();
    a->act_time += static_cast<int32_t>(elapsed);
    if(a->act_time < 0) return;
    if(!a->start_cb_called) {
        a->start_cb_called = 1;
        if(a->start_cb) {
            a->start_cb(a);
            if(anim_gone(a, version)) return;
        }
    }
    if(a->act_time > a->duration) a->act_time = a->duration;
    int32_t value = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
    if(value != a->current_value) {
        a->current_value = value;
        anim_apply(a, value);
        if(anim_gone(a, version)) return;
    }
    if(a->act_time >= a->duration) anim_play_ended(a);
}

void anim_timer_cb(lv_timer_t*) {
    lv_global.anim_run_round = !lv_global.anim_run_round;
    const uint8_t round = lv_global.anim_run_round ? 1 : 0;
    uint32_t i = 0;
    while(i < lv_global.anims.count) {
        lv_anim_t* a = lv_global.anims[i];
        if(a->run_round == round) {
            i++;
            continue;
        }
        a->run_round = round;
        const uint32_t version = lv_global.anim_list_version;
        anim_step(a);
        i = lv_global.anim_list_version != version ? 0 : i + 1;
    }
}

bool anim_matches(const lv_anim_t* a, const void* var, lv_anim_exec_xcb_t exec_cb) {
    return (var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb);
}

/* Deletes every animation `match` accepts; deleted callbacks may change the list, so the search
 * starts over after each one. */
template <typename Match>
bool anim_delete_where(Match match) {
    bool deleted = false;
    uint32_t i = 0;
    while(i < lv_global.anims.count) {
        if(match(lv_global.anims[i])) {
            anim_remove(i, false);
            deleted = true;
            i = 0;
        }
        else {
            i++;
        }
    }
    return deleted;
}

int32_t bezier_path(const lv_anim_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    int64_t step = lv_cubic_bezier(t, x1, y1, x2, y2);
    int64_t delta = (step * (static_cast<int64_t>(a->end_value) - a->start_value)) >> LV_BEZIER_VAL_SHIFT;
    return static_cast<int32_t>(a->start_value + delta);
}

}  // namespace

void lv_anim_core_init(void) {
    lv_global.anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(lv_global.anim_timer);
}

void lv_anim_core_deinit(void) {
    lv_anim_delete_all();
    lv_global.anims.reset();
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
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) { a->act_time = -static_cast<int32_t>(delay); }
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb) { a->completed_cb = completed_cb; }
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb) { a->deleted_cb = deleted_cb; }
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration) { a->playback_duration = duration; }
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay) { a->playback_delay = delay; }
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) { a->repeat_cnt = cnt; }
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) { a->repeat_delay = delay; }
void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en ? 1 : 0; }
void lv_anim_set_user_data(lv_anim_t* a, void* user_data) { a->user_data = user_data; }
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3 = {x1, y1, x2, y2};
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    LV_ASSERT_INIT();
    /* One animation per variable and callback; without a variable there is nothing to share. */
    if(a->var && a->exec_cb) lv_anim_delete(a->var, a->exec_cb);
    if(a->var && a->custom_exec_cb) lv_anim_custom_delete(const_cast<lv_anim_t*>(a), a->custom_exec_cb);
    auto* n = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    *n = *a;
    n->run_round = lv_global.anim_run_round ? 1 : 0;
    n->last_timer_run = lv_tick_get();
    n->start_cb_called = 0;
    n->playback_now = 0;
    lv_global.anims.push(n);
    anim_list_changed();
    if(n->early_apply) {
        n->current_value = n->start_value;
        anim_apply(n, n->start_value);
        if(lv_global.anims.find(n) < 0) return nullptr;
    }
    else {
        /* Nothing applied yet: the first step applies whatever it computes. */
        n->current_value = n->start_value == INT32_MIN ? INT32_MAX : INT32_MIN;
    }
    return n;
}

uint32_t lv_anim_get_delay(const lv_anim_t* a) { return a->act_time < 0 ? static_cast<uint32_t>(-a->act_time) : 0; }

uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t play = static_cast<uint32_t>(a->duration) + a->playback_delay + a->playback_duration;
    uint32_t total = play * a->repeat_cnt;
    if(a->repeat_cnt > 1) total += a->repeat_delay * (a->repeat_cnt - 1);
    return total + lv_anim_get_delay(a);
}

void* lv_anim_get_user_data(const lv_anim_t* a) { return a->user_data; }

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    return anim_delete_where([&](const lv_anim_t* a) { return anim_matches(a, var, exec_cb); });
}

bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    void* var = a ? a->var : nullptr;
    return anim_delete_where([&](const lv_anim_t* r) {
        return (var == nullptr || r->var == var) && (exec_cb == nullptr || r->custom_exec_cb == exec_cb);
    });
}

void lv_anim_delete_all(void) {
    while(lv_global.anims.count) anim_remove(lv_global.anims.count - 1, false);
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(lv_anim_t* a : lv_global.anims) {
        if(anim_matches(a, var, exec_cb)) return a;
    }
    return nullptr;
}

uint16_t lv_anim_count_running(void) { return static_cast<uint16_t>(lv_global.anims.count); }

void lv_anim_refr_now(void) { anim_timer_cb(nullptr); }

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    return lv_map(a->act_time, 0, a->duration, a->start_value, a->end_value);
}

int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0.42), 0, LV_BEZIER_VAL_MAX, LV_BEZIER_VAL_MAX);
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    return bezier_path(a, 0, 0, LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_MAX);
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0.42), 0, LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_MAX);
}

int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const lv_anim_bezier3_para_t& p = a->parameter.bezier3;
    return bezier_path(a, p.x1, p.y1, p.x2, p.y2);
}
