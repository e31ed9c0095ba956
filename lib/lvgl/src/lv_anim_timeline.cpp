/*
 * Animation timelines. One animation of the timeline itself runs its clock from 0 to the
 * playtime (or back); each step applies every member animation at that time.
 */

#include "lv_internal.h"

namespace {

struct TimelineItem {
    lv_anim_t anim;
    uint32_t start_time;
};

}  // namespace

struct lv_anim_timeline_t {
    LvArray<TimelineItem> items;
    uint32_t act_time;
    uint32_t delay;
    uint32_t repeat_count;
    uint32_t repeat_delay;
    void* user_data;
    bool reverse;
};

namespace {

void item_apply(TimelineItem& item, uint32_t time) {
    lv_anim_t& a = item.anim;
    int32_t value;
    if(time < item.start_time) {
        if(!a.early_apply) return;
        value = a.start_value;
    }
    else if(time >= item.start_time + static_cast<uint32_t>(a.duration)) {
        value = a.end_value;
    }
    else {
        a.act_time = static_cast<int32_t>(time - item.start_time);
        value = a.path_cb ? a.path_cb(&a) : lv_anim_path_linear(&a);
    }
    if(value == a.current_value) return;
    a.current_value = value;
    if(a.exec_cb) a.exec_cb(a.var, value);
    if(a.custom_exec_cb) a.custom_exec_cb(&a, value);
}

void timeline_set_time(lv_anim_timeline_t* at, uint32_t time) {
    at->act_time = time;
    for(TimelineItem& item : at->items) item_apply(item, time);
}

void timeline_exec(lv_anim_t* a, int32_t value) {
    timeline_set_time(static_cast<lv_anim_timeline_t*>(a->var), static_cast<uint32_t>(value));
}

}  // namespace

lv_anim_timeline_t* lv_anim_timeline_create(void) {
    return static_cast<lv_anim_timeline_t*>(lv_malloc_zeroed(sizeof(lv_anim_timeline_t)));
}

void lv_anim_timeline_delete(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    lv_anim_timeline_pause(at);
    at->items.reset();
    lv_free(at);
}

void lv_anim_timeline_add(lv_anim_timeline_t* at, uint32_t start_time, const lv_anim_t* a) {
    LV_ASSERT_NULL(at);
    TimelineItem item;
    item.anim = *a;
    item.anim.act_time = 0;
    /* Nothing applied yet, so the first time the timeline reaches it, it applies. */
    item.anim.current_value = a->start_value == INT32_MIN ? INT32_MAX : INT32_MIN;
    item.start_time = start_time;
    at->items.push(item);
}

uint32_t lv_anim_timeline_start(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    lv_anim_timeline_pause(at);
    const uint32_t playtime = lv_anim_timeline_get_playtime(at);
    if(at->act_time > playtime) at->act_time = playtime;
    uint32_t done = at->reverse ? playtime - at->act_time : at->act_time;
    /* Played to its end: start over rather than stand still. */
    if(done >= playtime) done = 0;

    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, at);
    lv_anim_set_custom_exec_cb(&a, timeline_exec);
    lv_anim_set_values(&a, at->reverse ? static_cast<int32_t>(playtime) : 0,
                       at->reverse ? 0 : static_cast<int32_t>(playtime));
    lv_anim_set_duration(&a, playtime);
    lv_anim_set_early_apply(&a, false);
    lv_anim_set_repeat_count(&a, at->repeat_count == LV_ANIM_REPEAT_INFINITE ? LV_ANIM_REPEAT_INFINITE
                                                                            : at->repeat_count + 1);
    lv_anim_set_repeat_delay(&a, at->repeat_delay);
    /* The delay applies from an end only; from the middle the clock goes on where it stands. */
    if(done == 0) lv_anim_set_delay(&a, at->delay);
    else a.act_time = static_cast<int32_t>(done);
    lv_anim_start(&a);
    return playtime;
}

void lv_anim_timeline_pause(lv_anim_timeline_t* at) {
    LV_ASSERT_NULL(at);
    lv_anim_t key;
    key.var = at;
    lv_anim_custom_delete(&key, timeline_exec);
}

void lv_anim_timeline_set_reverse(lv_anim_timeline_t* at, bool reverse) { at->reverse = reverse; }
void lv_anim_timeline_set_delay(lv_anim_timeline_t* at, uint32_t delay) { at->delay = delay; }
void lv_anim_timeline_set_repeat_count(lv_anim_timeline_t* at, uint32_t cnt) { at->repeat_count = cnt; }
void lv_anim_timeline_set_repeat_delay(lv_anim_timeline_t* at, uint32_t delay) { at->repeat_delay = delay; }

void lv_anim_timeline_set_progress(lv_anim_timeline_t* at, uint16_t progress) {
    LV_ASSERT_NULL(at);
    const uint32_t playtime = lv_anim_timeline_get_playtime(at);
    timeline_set_time(at, static_cast<uint32_t>(static_cast<uint64_t>(playtime) * progress /
                                                LV_ANIM_TIMELINE_PROGRESS_MAX));
}

uint32_t lv_anim_timeline_get_playtime(lv_anim_timeline_t* at) {
    uint32_t playtime = 0;
    for(const TimelineItem& item : at->items) {
        uint32_t end = item.start_time + static_cast<uint32_t>(item.anim.duration);
        if(end > playtime) playtime = end;
    }
    return playtime;
}

bool lv_anim_timeline_get_reverse(lv_anim_timeline_t* at) { return at->reverse; }

uint16_t lv_anim_timeline_get_progress(lv_anim_timeline_t* at) {
    const uint32_t playtime = lv_anim_timeline_get_playtime(at);
    if(playtime == 0) return 0;
    return static_cast<uint16_t>(static_cast<uint64_t>(at->act_time) * LV_ANIM_TIMELINE_PROGRESS_MAX / playtime);
}

uint32_t lv_anim_timeline_get_delay(lv_anim_timeline_t* at) { return at->delay; }
uint32_t lv_anim_timeline_get_repeat_count(lv_anim_timeline_t* at) { return at->repeat_count; }
uint32_t lv_anim_timeline_get_repeat_delay(lv_anim_timeline_t* at) { return at->repeat_delay; }
void lv_anim_timeline_set_user_data(lv_anim_timeline_t* at, void* user_data) { at->user_data = user_data; }
void* lv_anim_timeline_get_user_data(lv_anim_timeline_t* at) { return at->user_data; }
