/*
 * Checks when LVGL timers run by moving a test clock and calling the timer handler. Callbacks
 * count their runs in a record passed as user data, which the tests then compare with the expected
 * schedule.
 */
#include "lv_test_fixture.h"

#include <vector>

namespace {

struct Counter {
    int runs = 0;
    std::vector<uint32_t> at;
};

void count_run(lv_timer_t* t) {
    auto* c = static_cast<Counter*>(lv_timer_get_user_data(t));
    c->runs++;
    c->at.push_back(lv_tick_get());
}

using TimerTest = LvTest;

TEST_F(TimerTest, RunsOncePerPeriodFromItsLastRun) {
    Counter c;
    lv_timer_create(count_run, 100, &c);
    run_for(99);
    EXPECT_EQ(c.runs, 0);
    run_for(1);
    EXPECT_EQ(c.runs, 1);
    run_for(250, 25);
    EXPECT_EQ(c.at, (std::vector<uint32_t>{100, 200, 300}));
}

TEST_F(TimerTest, PausedTimersDoNotRunAndResumeKeepsTheirPeriod) {
    Counter c;
    lv_timer_t* t = lv_timer_create(count_run, 50, &c);
    lv_timer_pause(t);
    EXPECT_TRUE(lv_timer_get_paused(t));
    run_for(500, 10);
    lv_timer_ready(t);
    lv_timer_handler();
    EXPECT_EQ(c.runs, 0);
    // Being made ready while paused did not run the timer, but it is due at once on resuming. The
    // 500 ms pause spans ten periods, yet only one run follows: missed runs are not made up.
    lv_timer_resume(t);
    lv_timer_handler();
    EXPECT_EQ(c.runs, 1);
}

TEST_F(TimerTest, ReadyRunsOnTheNextHandlerCall) {
    Counter c;
    lv_timer_t* t = lv_timer_create(count_run, 1000, &c);
    run_for(10);
    lv_timer_ready(t);
    EXPECT_EQ(c.runs, 0);
    lv_timer_handler();
    EXPECT_EQ(c.runs, 1);
    lv_timer_handler();
    EXPECT_EQ(c.runs, 1);
}

TEST_F(TimerTest, ResetAndPeriodChangeStartTheWaitAgain) {
    Counter c;
    lv_timer_t* t = lv_timer_create(count_run, 100, &c);
    run_for(90);
    lv_timer_reset(t);
    run_for(90);
    EXPECT_EQ(c.runs, 0);
    // The wait restarted at 90 ms and has lasted another 90 by now. That already exceeds the new
    // period of 20, so the next handler call runs the timer.
    lv_timer_set_period(t, 20);
    lv_timer_handler();
    EXPECT_EQ(c.runs, 1);
}

TEST_F(TimerTest, RepeatCountEndsInDeleteOrPause) {
    Counter deleted, paused;
    lv_timer_t* a = lv_timer_create(count_run, 10, &deleted);
    lv_timer_set_repeat_count(a, 2);
    lv_timer_t* b = lv_timer_create(count_run, 10, &paused);
    lv_timer_set_repeat_count(b, 1);
    lv_timer_set_auto_delete(b, false);
    run_for(100);
    EXPECT_EQ(deleted.runs, 2);
    EXPECT_EQ(paused.runs, 1);
    EXPECT_TRUE(lv_timer_get_paused(b));
    // By now a has been deleted after its second run and must not be touched; b was only paused,
    // so its pointer is still valid.
    lv_timer_delete(b);
}

struct SelfDeleting {
    lv_timer_t* other = nullptr;
    int runs = 0;
};

void delete_self_and_other(lv_timer_t* t) {
    auto* s = static_cast<SelfDeleting*>(lv_timer_get_user_data(t));
    s->runs++;
    if(s->other) lv_timer_delete(s->other);
    lv_timer_delete(t);
}

TEST_F(TimerTest, ACallbackMayDeleteItsOwnTimerAndOthers) {
    Counter c;
    SelfDeleting s;
    s.other = lv_timer_create(count_run, 10, &c);
    // Created second but runs first; otherwise the counter would reach 1 before its timer is
    // deleted.
    lv_timer_create(delete_self_and_other, 10, &s);
    run_for(50);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(c.runs, 0);
}

void create_timer(lv_timer_t* t) {
    auto* c = static_cast<Counter*>(lv_timer_get_user_data(t));
    c->runs++;
    lv_timer_create(count_run, 100, c);
    lv_timer_delete(t);
}

TEST_F(TimerTest, TimersCreatedInACallbackWaitTheirPeriod) {
    Counter c;
    lv_timer_create(create_timer, 10, &c);
    run_for(10);
    EXPECT_EQ(c.runs, 1);
    // The new timer starts waiting at 10 ms and is due at 110: nothing yet at 109, one more run at
    // 110.
    run_for(99);
    EXPECT_EQ(c.runs, 1);
    run_for(1);
    EXPECT_EQ(c.runs, 2);
}

TEST_F(TimerTest, HandlerReportsTheTimeToTheNextDueTimer) {
    /* The display refreshes every LV_DEF_REFR_PERIOD ms; a faster timer is due first. */
    Counter c;
    lv_timer_create(count_run, 5, &c);
    now_ms = 2;
    // Due at 5 ms and asked at 2, so 3 ms remain.
    EXPECT_EQ(lv_timer_handler(), 3u);
    now_ms = 5;
    lv_timer_handler();
    EXPECT_EQ(c.runs, 1);
}

TEST_F(TimerTest, PeriodicHandlerRunsTimersWhenDue) {
    Counter c;
    lv_timer_create(count_run, 40, &c);
    for(int i = 0; i < 100; i++) {
        now_ms++;
        lv_timer_periodic_handler();
    }
    // The runs fall at 40 and 80 ms; the next would come at 120, after the loop has ended.
    EXPECT_EQ(c.runs, 2);
}

}  // namespace
