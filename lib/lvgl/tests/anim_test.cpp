#include "lv_test_fixture.h"

#include <vector>

namespace {

struct EasingCase {
    const char* name;
    lv_anim_path_cb_t path;
    lv_anim_bezier3_para_t bezier; /* for lv_anim_path_custom_bezier3 */
    int32_t expected[9];           /* at 0, 100, 250, 400, 500, 600, 750, 900, 1000 ms of 1000 */
};

/* Expected values: the exact curve solved independently to the 0..1024 scale, rounded, then
 * scaled to a 0 -> 1000 animation. */
const EasingCase kEasing[] = {
    {"linear", lv_anim_path_linear, {}, {0, 100, 250, 400, 500, 600, 750, 900, 1000}},
    {"ease in", lv_anim_path_ease_in, {}, {0, 16, 93, 213, 315, 428, 622, 838, 1000}},
    {"ease out", lv_anim_path_ease_out, {}, {0, 160, 378, 570, 685, 785, 907, 982, 1000}},
    {"ease in-out", lv_anim_path_ease_in_out, {}, {0, 19, 128, 331, 500, 667, 871, 980, 1000}},
    {"overshoot 512,0,512,2560", lv_anim_path_custom_bezier3, {512, 0, 512, 2560},
     {0, 36, 251, 694, 1062, 1351, 1472, 1264, 1000}},
    {"overshoot 614,0,307,3072", lv_anim_path_custom_bezier3, {614, 0, 307, 3072},
     {0, 31, 250, 868, 1440, 1675, 1583, 1270, 1000}},
    {"soft 204,0,716,1024", lv_anim_path_custom_bezier3, {204, 0, 716, 1024},
     {0, 52, 219, 416, 550, 678, 848, 969, 1000}},
};

const int32_t kTimes[9] = {0, 100, 250, 400, 500, 600, 750, 900, 1000};

TEST(AnimPath, EasingValuesAtFixedPoints) {
    for(const EasingCase& c : kEasing) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_values(&a, 0, 1000);
        lv_anim_set_duration(&a, 1000);
        lv_anim_set_bezier3_param(&a, c.bezier.x1, c.bezier.y1, c.bezier.x2, c.bezier.y2);
        for(int i = 0; i < 9; i++) {
            a.act_time = kTimes[i];
            EXPECT_EQ(c.path(&a), c.expected[i]) << c.name << " at " << kTimes[i] << " ms";
        }
    }
}

TEST(AnimPath, DecreasingValuesFollowTheSameCurve) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 1000, 0);
    lv_anim_set_duration(&a, 1000);
    lv_anim_set_bezier3_param(&a, 512, 0, 512, 2560);
    a.act_time = 750;
    /* The overshoot goes below the end value. */
    EXPECT_LT(lv_anim_path_custom_bezier3(&a), 0);
    a.act_time = 1000;
    EXPECT_EQ(lv_anim_path_custom_bezier3(&a), 0);
}

TEST(AnimPath, CubicBezierEndsAndClamps) {
    EXPECT_EQ(lv_cubic_bezier(0, 512, 0, 512, 2560), 0);
    EXPECT_EQ(lv_cubic_bezier(1024, 512, 0, 512, 2560), 1024);
    EXPECT_EQ(lv_cubic_bezier(-5, 430, 0, 593, 1024), 0);
    EXPECT_EQ(lv_cubic_bezier(2000, 430, 0, 593, 1024), 1024);
    /* The straight line through the corners is the identity. */
    for(int32_t x : {1, 100, 512, 1000}) EXPECT_EQ(lv_cubic_bezier(x, 341, 341, 683, 683), x);
}

struct Recorder {
    std::vector<int32_t> values;
    int started = 0;
    int completed = 0;
    int deleted = 0;
};

Recorder* rec_of(void* var) { return static_cast<Recorder*>(var); }

void record_value(void* var, int32_t v) { rec_of(var)->values.push_back(v); }
void record_other(void* var, int32_t v) { rec_of(var)->values.push_back(-v); }
void on_start(lv_anim_t* a) { rec_of(a->var)->started++; }
void on_completed(lv_anim_t* a) { rec_of(a->var)->completed++; }
void on_deleted(lv_anim_t* a) { rec_of(a->var)->deleted++; }

class AnimTest : public LvTest {
protected:
    lv_anim_t make(Recorder* rec, int32_t from, int32_t to, uint32_t duration) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, rec);
        lv_anim_set_exec_cb(&a, record_value);
        lv_anim_set_values(&a, from, to);
        lv_anim_set_duration(&a, duration);
        lv_anim_set_start_cb(&a, on_start);
        lv_anim_set_completed_cb(&a, on_completed);
        lv_anim_set_deleted_cb(&a, on_deleted);
        return a;
    }

    int32_t last(const Recorder& r) { return r.values.empty() ? INT32_MIN : r.values.back(); }
};

TEST_F(AnimTest, DelayStartCompletionAndEarlyApply) {
    Recorder r;
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_start(&a);
    /* The start value is applied at once, the start callback waits for the delay. */
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], 0);
    anim_at(40);
    EXPECT_EQ(r.started, 0);
    anim_at(100);
    EXPECT_EQ(r.started, 1);
    EXPECT_EQ(last(r), 50);
    anim_at(149);
    EXPECT_EQ(r.completed, 0);
    anim_at(150);
    EXPECT_EQ(last(r), 100);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(lv_anim_count_running(), 0);
    anim_at(400);
    EXPECT_EQ(r.completed, 1);
}

TEST_F(AnimTest, WithoutEarlyApplyNothingHappensDuringTheDelay) {
    Recorder r;
    lv_anim_t a = make(&r, 10, 20, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_set_early_apply(&a, false);
    lv_anim_start(&a);
    anim_at(40);
    EXPECT_TRUE(r.values.empty());
    anim_at(50);
    EXPECT_EQ(last(r), 10);
}

TEST_F(AnimTest, PlaybackAndRepeatsWithTheirDelays) {
    Recorder r;
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_set_playback_duration(&a, 200);
    lv_anim_set_playback_delay(&a, 20);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_repeat_delay(&a, 30);
    lv_anim_start(&a);
    EXPECT_EQ(lv_anim_get_playtime(&a), (100u + 20u + 200u) * 2u + 30u);
    const struct {
        uint32_t at;
        int32_t value;
    } steps[] = {
        {50, 50}, {100, 100},  /* forward */
        {110, 100},            /* playback delay */
        {220, 50}, {320, 0},   /* back over 200 ms */
        {340, 0},              /* repeat delay until 350 */
        {380, 30}, {450, 100}, /* second play */
        {470, 100}, {570, 50}, {670, 0},
    };
    for(const auto& s : steps) {
        anim_at(s.at);
        EXPECT_EQ(last(r), s.value) << "at " << s.at;
    }
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.started, 1);
}

TEST_F(AnimTest, InfiniteRepeatRunsUntilDeleted) {
    Recorder r;
    lv_anim_t a = make(&r, 0, 10, 10);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    for(uint32_t t = 5; t < 1000; t += 5) anim_at(t);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(lv_anim_get_playtime(&a), LV_ANIM_PLAYTIME_INFINITE);
    EXPECT_TRUE(lv_anim_delete(&r, record_value));
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.deleted, 1);
}

TEST_F(AnimTest, DeleteByVariableAndCallback) {
    Recorder r1, r2;
    lv_anim_t a = make(&r1, 0, 100, 100);
    lv_anim_start(&a);
    lv_anim_set_exec_cb(&a, record_other);
    lv_anim_start(&a);
    lv_anim_t b = make(&r2, 0, 100, 100);
    lv_anim_start(&b);
    ASSERT_EQ(lv_anim_count_running(), 3);

    EXPECT_NE(lv_anim_get(&r1, record_other), nullptr);
    EXPECT_TRUE(lv_anim_delete(&r1, record_value));
    EXPECT_FALSE(lv_anim_delete(&r1, record_value));
    EXPECT_EQ(lv_anim_get(&r1, record_value), nullptr);
    EXPECT_NE(lv_anim_get(&r1, record_other), nullptr);
    EXPECT_TRUE(lv_anim_delete(&r1, nullptr));
    EXPECT_EQ(r1.deleted, 2);
    EXPECT_EQ(r1.completed, 0);
    EXPECT_EQ(lv_anim_count_running(), 1);
    EXPECT_EQ(r2.deleted, 0);
}

TEST_F(AnimTest, StartingTheSameVariableAndCallbackReplacesTheRunningOne) {
    Recorder r;
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_start(&a);
    anim_at(50);
    lv_anim_set_values(&a, 500, 600);
    lv_anim_start(&a);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(lv_anim_count_running(), 1);
    anim_at(150);
    EXPECT_EQ(last(r), 600);
}

/* An exec callback that deletes its own animation. */
void delete_self(void* var, int32_t v) {
    rec_of(var)->values.push_back(v);
    if(v >= 50) lv_anim_delete(var, delete_self);
}

TEST_F(AnimTest, ACallbackMayDeleteItsOwnAnimation) {
    Recorder r, other;
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_set_exec_cb(&a, delete_self);
    lv_anim_start(&a);
    lv_anim_t b = make(&other, 0, 100, 100);
    lv_anim_start(&b);
    for(uint32_t t = 10; t <= 100; t += 10) anim_at(t);
    EXPECT_EQ(last(r), 50);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(last(other), 100);
    EXPECT_EQ(other.completed, 1);
}

TEST_F(AnimTest, AnimationsAdvanceFromTheTimerHandler) {
    Recorder r;
    lv_anim_t a = make(&r, 0, 1000, 1000);
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&a, 512, 0, 512, 2560);
    lv_anim_start(&a);
    run_for(1200, 10);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(last(r), 1000);
    int32_t peak = 0;
    for(int32_t v : r.values) peak = v > peak ? v : peak;
    EXPECT_GT(peak, 1400);
}

TEST_F(AnimTest, TimelinePlacesAnimationsOnOneClock) {
    Recorder r1, r2;
    lv_anim_t a1 = make(&r1, 0, 100, 100);
    lv_anim_t a2 = make(&r2, 0, 10, 200);
    lv_anim_timeline_t* at = lv_anim_timeline_create();
    lv_anim_timeline_add(at, 0, &a1);
    lv_anim_timeline_add(at, 100, &a2);
    EXPECT_EQ(lv_anim_timeline_get_playtime(at), 300u);

    lv_anim_timeline_set_progress(at, LV_ANIM_TIMELINE_PROGRESS_MAX / 2);
    EXPECT_EQ(last(r1), 100);
    EXPECT_EQ(last(r2), 2);

    lv_anim_timeline_set_progress(at, 0);
    EXPECT_EQ(last(r1), 0);
    EXPECT_EQ(last(r2), 0);
    EXPECT_EQ(lv_anim_timeline_start(at), 300u);
    anim_at(50);
    EXPECT_EQ(last(r1), 50);
    anim_at(200);
    EXPECT_EQ(last(r2), 5);
    lv_anim_timeline_pause(at);
    anim_at(400);
    EXPECT_EQ(last(r2), 5);

    lv_anim_timeline_set_reverse(at, true);
    lv_anim_timeline_start(at);
    anim_at(450);
    EXPECT_EQ(last(r2), 2);
    anim_at(700);
    EXPECT_EQ(last(r1), 0);
    /* Member callbacks belong to free-running animations, not to the timeline. */
    EXPECT_EQ(r1.completed + r1.started + r1.deleted, 0);
    lv_anim_timeline_delete(at);
}

TEST_F(AnimTest, RepeatingTimelineWaitsItsDelays) {
    Recorder r;
    lv_anim_t a = make(&r, 0, 3, 3000);
    lv_anim_timeline_t* at = lv_anim_timeline_create();
    lv_anim_timeline_add(at, 0, &a);
    lv_anim_timeline_set_delay(at, 1000);
    lv_anim_timeline_set_repeat_count(at, LV_ANIM_REPEAT_INFINITE);
    lv_anim_timeline_start(at);
    anim_at(999);
    EXPECT_TRUE(r.values.empty());
    anim_at(2000);
    EXPECT_EQ(last(r), 1);
    anim_at(4000);
    EXPECT_EQ(last(r), 3);
    anim_at(4100);
    EXPECT_EQ(last(r), 0);
    anim_at(6100);
    EXPECT_EQ(last(r), 2);
    lv_anim_timeline_delete(at);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

}  // namespace
