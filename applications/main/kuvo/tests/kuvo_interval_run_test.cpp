// An Interval timer run from the Start scene to its end, through Overview, Progress, Next,
// Ending and Finish, against the real timer service.

#include "kuvo_fixture.h"

#include "kuvo_timer_private.h"
#include "runtime_fixture.h"

#include <anim_menu.h>

#include <algorithm>

extern "C" const lv_obj_class_t timer_label_class;
extern "C" const lv_obj_class_t overview_label_class;
extern "C" const lv_obj_class_t progress_counter_class;
extern "C" const lv_obj_class_t summary_view_class;
extern "C" const lv_obj_class_t summary_label_class;

namespace kuvo_test {
namespace {

using runtime_test::wait_until;

constexpr uint32_t kPhaseMinutes = 5;
constexpr const char* kCompleted = "/ext/apps_assets/kuvo/sounds/session_completed.snd";

class IntervalRun : public KuvoAppTest {
protected:
    bool shows_text(const std::string& text) {
        const std::vector<std::string> texts = front_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    void end_phase() {
        advance(kPhaseMinutes * 60000 + 1000);
        ASSERT_TRUE(wait_front_shows(&progress_counter_class));
    }

    // Progress, then Next for the coming phase, then its Timer scene; automatic updates wait only
    // while the Timer scene shows.
    void go_on(const char* total, const char* coming, KuvoTimerState state) {
        EXPECT_TRUE(wait_until([&] { return shows_text(total); })) << total;
        EXPECT_EQ(update_pauses(), 0);
        press(InputKeyStart);
        ASSERT_TRUE(wait_until([&] { return shows_text(coming); })) << coming;
        EXPECT_EQ(run_info().state, state);
        EXPECT_EQ(update_pauses(), 0);
        press(InputKeyStart);
        ASSERT_TRUE(wait_front_shows(&timer_label_class));
        EXPECT_EQ(update_pauses(), 1);
        // The Timer scene resumes the phase after it shows; the clock must not move before.
        ASSERT_TRUE(wait_phase_resumed());
    }
};

TEST_F(IntervalRun, ThreeCyclesWithoutAutostartFromStartToFinish) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(kPhaseMinutes, kPhaseMinutes, 3));
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_front_shows(&overview_label_class));
    EXPECT_EQ(run_info().state, KuvoTimerStateIdle);
    press(InputKeyOk);
    ASSERT_TRUE(wait_front_shows(&timer_label_class));
    ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }));

    end_phase();
    go_on("/3", "REST", KuvoTimerStateRest);
    end_phase();
    go_on("/2", "KUVO", KuvoTimerStateWork);
    end_phase();
    go_on("/3", "REST", KuvoTimerStateRest);
    end_phase();
    go_on("/2", "KUVO", KuvoTimerStateWork);

    advance(kPhaseMinutes * 60000 + 1000);
    ASSERT_TRUE(wait_front_shows(&summary_view_class));
    press(InputKeyStart);
    ASSERT_TRUE(wait_front_shows(&summary_label_class));
    EXPECT_TRUE(wait_until([this] {
        const std::vector<std::string> played = sounds();
        return std::find(played.begin(), played.end(), kCompleted) != played.end();
    }));
    press(InputKeyStart);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    EXPECT_TRUE(wait_until([this] { return snapshot().type == KuvoTimerSnapshotTypeNotStarted; }));
}

TEST_F(IntervalRun, OverviewGivesWayToTheTimerByItself) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(kPhaseMinutes, kPhaseMinutes, 2));
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_front_shows(&overview_label_class));
    EXPECT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }, 10000));
    EXPECT_TRUE(front_shows(&timer_label_class));
}

struct GoneCase {
    const char* name;
    // Another Simple timer runs in place of the interval run, or none.
    bool simple_runs;
};

class IntervalRunGone : public IntervalRun, public ::testing::WithParamInterface<GoneCase> {};

// Another source may change the timer between the event that opens a scene of the run and the
// scene itself; the scene then shows what runs, or returns to the start.
TEST_P(IntervalRunGone, NextSceneLeavesForWhatRuns) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(kPhaseMinutes, kPhaseMinutes, 2));
    set_preset(KuvoTimerProfileIdCustom, simple_config(20));
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_front_shows(&overview_label_class));
    press(InputKeyOk);
    ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }));
    end_phase();
    call_timer([](KuvoTimer* service) { kuvo_timer_stop(service); });
    if (GetParam().simple_runs) {
        call_timer([](KuvoTimer* service) { kuvo_timer_start(service, KuvoTimerProfileIdCustom); });
    }
    ASSERT_TRUE(wait_until([this] {
        const KuvoTimerRunInfo info = run_info();
        return GetParam().simple_runs ? info.config.mode == KuvoTimerModeSimple && info.state == KuvoTimerStateWork
                                      : info.state == KuvoTimerStateIdle;
    }));
    press(InputKeyStart);
    if (GetParam().simple_runs) {
        EXPECT_TRUE(wait_front_shows(&timer_label_class));
        EXPECT_EQ(run_info().config.mode, KuvoTimerModeSimple);
    } else {
        EXPECT_TRUE(wait_front_shows(&anim_menu_class));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntervalRunGone,
                         ::testing::Values(GoneCase{"SimpleRuns", true}, GoneCase{"NothingRuns", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kuvo_test
