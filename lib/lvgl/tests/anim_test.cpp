/*
 * Checks animation timing, value curves, callbacks and deletion. The path tests start no
 * animation: they set act_time by hand and call the path function. The fixture tests animate a
 * Recorder: the exec callback appends each applied value to it and the lifecycle callbacks count
 * in it, so a test can compare the whole history. They build a descriptor with make(), start it
 * and move time with anim_at(), or with run_for() to go through the timer handler.
 */
#include "lv_test_fixture.h"

#include <deque>
#include <vector>

namespace {

TEST(AnimPath, DecreasingValuesFollowTheSameCurve) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 1000, 0);
    lv_anim_set_duration(&a, 1000);
    lv_anim_set_bezier3_param(&a, 512, 0, 512, 2560);
    // With 1024 as 1, the control points are (0.5, 0) and (0.5, 2.5). At three quarters of the
    // time the curve stands near 1.47, so the falling range gives about 1000 - 1470 = -470.
    a.act_time = 750;
    /* The overshoot goes below the end value. */
    EXPECT_LT(lv_anim_path_custom_bezier3(&a), 0);
    a.act_time = 1000;
    EXPECT_EQ(lv_anim_path_custom_bezier3(&a), 0);
}

TEST(AnimPath, CubicBezierEndsAndClamps) {
    EXPECT_EQ(lv_cubic_bezier(0, 512, 0, 512, 2560), 0);
    EXPECT_EQ(lv_cubic_bezier(1024, 512, 0, 512, 2560), 1024);
    // A time before the start is held at the start of the curve, not extrapolated.
    EXPECT_EQ(lv_cubic_bezier(-5, 430, 0, 593, 1024), 0);
}

struct Recorder {
    std::vector<int32_t> values;
    int started = 0;
    int completed = 0;
    int deleted = 0;
};

Recorder* rec_of(void* var) { return static_cast<Recorder*>(var); }

void record_value(void* var, int32_t v) { rec_of(var)->values.push_back(v); }
// A second function for the same variable: animations are told apart by variable and callback
// together, so both can run on one Recorder.
void record_other(void* var, int32_t v) { rec_of(var)->values.push_back(-v); }
void on_start(lv_anim_t* a) { rec_of(a->var)->started++; }
void on_completed(lv_anim_t* a) { rec_of(a->var)->completed++; }
void on_deleted(lv_anim_t* a) { rec_of(a->var)->deleted++; }

class AnimTest : public LvTest {
protected:
    /* Animations still running when a test ends are deleted by lv_deinit in TearDown, and their
     * deleted callbacks write to their recorders: those must outlive the test's body. */
    Recorder& recorder() { return recorders.emplace_back(); }
    // A deque keeps references to earlier elements valid when emplace_back() adds another; tests
    // hold two at once, and the animations keep their addresses.
    std::deque<Recorder> recorders;

    // Starts nothing, so a test can still change the delay, repeat count or callbacks before
    // lv_anim_start().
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
    Recorder& r = recorder();
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_start(&a);
    /* The start value is applied at once, the start callback waits for the delay. */
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], 0);
    anim_at(40);
    EXPECT_EQ(r.started, 0);
    // 50 ms past the delay is half of the duration, hence the value 50; the end falls at 50 + 100
    // = 150 ms.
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
    Recorder& r = recorder();
    lv_anim_t a = make(&r, 10, 20, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_set_early_apply(&a, false);
    lv_anim_start(&a);
    anim_at(40);
    EXPECT_TRUE(r.values.empty());
    anim_at(50);
    EXPECT_EQ(last(r), 10);
}

TEST_F(AnimTest, InfiniteRepeatRunsUntilDeleted) {
    Recorder& r = recorder();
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
    Recorder &r1 = recorder(), &r2 = recorder();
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
    // A null callback matches whatever the variable has left, here the record_other animation.
    // That is the second deletion for r1, and only r2's animation remains.
    EXPECT_TRUE(lv_anim_delete(&r1, nullptr));
    EXPECT_EQ(r1.deleted, 2);
    EXPECT_EQ(r1.completed, 0);
    EXPECT_EQ(lv_anim_count_running(), 1);
    EXPECT_EQ(r2.deleted, 0);
}

TEST_F(AnimTest, StartingTheSameVariableAndCallbackReplacesTheRunningOne) {
    Recorder& r = recorder();
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_start(&a);
    anim_at(50);
    lv_anim_set_values(&a, 500, 600);
    lv_anim_start(&a);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(lv_anim_count_running(), 1);
    // The replacement started at 50 ms, so its own 100 ms end here.
    anim_at(150);
    EXPECT_EQ(last(r), 600);
}

/* An exec callback that deletes its own animation. */
void delete_self(void* var, int32_t v) {
    rec_of(var)->values.push_back(v);
    if(v >= 50) lv_anim_delete(var, delete_self);
}

TEST_F(AnimTest, ACallbackMayDeleteItsOwnAnimation) {
    Recorder &r = recorder(), &other = recorder();
    lv_anim_t a = make(&r, 0, 100, 100);
    lv_anim_set_exec_cb(&a, delete_self);
    lv_anim_start(&a);
    lv_anim_t b = make(&other, 0, 100, 100);
    lv_anim_start(&b);
    for(uint32_t t = 10; t <= 100; t += 10) anim_at(t);
    // The steps of 10 reach 50 first, and nothing is recorded after the deletion. The other
    // animation must still finish although the set of animations changed during a step.
    EXPECT_EQ(last(r), 50);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(last(other), 100);
    EXPECT_EQ(other.completed, 1);
}

TEST_F(AnimTest, AnimationsAdvanceFromTheTimerHandler) {
    Recorder& r = recorder();
    lv_anim_t a = make(&r, 0, 1000, 1000);
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&a, 512, 0, 512, 2560);
    lv_anim_start(&a);
    run_for(1200, 10);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(last(r), 1000);
    int32_t peak = 0;
    // The curve peaks near 1.48 of the range, about 1480 here, before it settles at 1000; a path
    // clamped to its end value would fail this check.
    for(int32_t v : r.values) peak = v > peak ? v : peak;
    EXPECT_GT(peak, 1400);
}

}  // namespace
