// The Timer scene against the real timer service: starting, the keys, the countdown sounds, a
// timer shown on request, the indicator and the pause overlay, and the updater held back.

#include "kuvo_fixture.h"

#include "runtime_fixture.h"
#include "timer_indicator_private.h"

#include <anim_menu.h>

#include <core/kernel.h>

#include <algorithm>

extern "C" const lv_obj_class_t timer_label_class;

namespace kuvo_test {
namespace {

using runtime_test::wait_until;

constexpr const char* kTick = "/ext/apps_assets/kuvo/sounds/countdown_tick.snd";
constexpr const char* kFinish = "/ext/apps_assets/kuvo/sounds/countdown_finish.snd";

class TimerScene : public KuvoAppTest {
protected:
    // A timer started elsewhere and then shown, as the timer service does for a snapshot.
    void show_running(const KuvoTimerConfig& config) {
        set_preset(KuvoTimerProfileIdKuvo, config);
        call_timer([](KuvoTimer* service) { kuvo_timer_start(service, KuvoTimerProfileIdKuvo); });
        ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }));
        start_app("timer");
        client([](KuvoApp* kuvo) { kuvo_show_timer(kuvo); });
        ASSERT_TRUE(wait_front_shows(&timer_label_class));
    }

    bool paused() { return snapshot().common.is_paused; }
    uint32_t time_left_ms() { return snapshot().simple.time_left_ms; }

    void in_scene(const std::function<void(KuvoSceneTimerData*)>& body) {
        in_gui([&](KuvoApp* kuvo) {
            body(static_cast<KuvoSceneTimerData*>(scene_manager_get_scene_data(kuvo->scene_manager, KuvoAppSceneTimer)));
        });
    }
    bool pause_shown() {
        bool shown = false;
        in_scene([&](KuvoSceneTimerData* data) { shown = widget_is_visible(pause_overlay_get_base(data->pause_overlay)); });
        return shown;
    }
    // The indicator's background animation (each preset has its own) and its progress slot text.
    std::string indicator_background() {
        std::string path;
        in_scene([&](KuvoSceneTimerData* data) {
            const char* anim = data->indicator->current_preset.background_config.anim_path;
            path = anim == nullptr ? "" : anim;
        });
        return path;
    }
    std::string indicator_slot() {
        std::string slot;
        in_scene([&](KuvoSceneTimerData* data) { slot = data->indicator->slot_store; });
        return slot;
    }
};

struct StartCase {
    const char* name;
    KuvoTimerConfig config;
    KuvoTimerState state;
};

class TimerSceneStart : public TimerScene, public ::testing::WithParamInterface<StartCase> {};

// Only a Simple or Infinite timer starts at once; an Interval timer shows its overview first.
TEST_P(TimerSceneStart, StartItemStartsOnlyTimersWithoutOverview) {
    set_preset(KuvoTimerProfileIdKuvo, GetParam().config);
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_until([this] { return !front_shows(&anim_menu_class); }));
    EXPECT_EQ(wait_until([this] { return run_info().state == KuvoTimerStateWork; }, 1000),
              GetParam().state == KuvoTimerStateWork);
    if (GetParam().state == KuvoTimerStateWork) {
        EXPECT_TRUE(wait_until([this] { return priority() == 90; }));
        EXPECT_TRUE(front_shows(&timer_label_class));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TimerSceneStart,
                         ::testing::Values(StartCase{"Simple", simple_config(20), KuvoTimerStateWork},
                                           StartCase{"Interval", interval_config(20, 5, 3), KuvoTimerStateIdle}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerScene, StartPausesAndResumesAndBackWhilePausedResumes) {
    show_running(simple_config(20));
    EXPECT_FALSE(pause_shown());
    press(InputKeyStart);
    ASSERT_TRUE(wait_until([this] { return paused(); }));
    EXPECT_TRUE(wait_until([this] { return priority() == 10; }));
    EXPECT_TRUE(wait_until([this] { return pause_shown(); }));
    press(InputKeyStart);
    ASSERT_TRUE(wait_until([this] { return !paused(); }));
    EXPECT_TRUE(wait_until([this] { return priority() == 90; }));
    EXPECT_TRUE(wait_until([this] { return !pause_shown(); }));

    press(InputKeyStart);
    ASSERT_TRUE(wait_until([this] { return paused(); }));
    EXPECT_TRUE(wait_until([this] { return pause_shown(); }));
    press(InputKeyBack);
    ASSERT_TRUE(wait_until([this] { return !paused(); }));
    EXPECT_EQ(run_info().state, KuvoTimerStateWork);
    EXPECT_TRUE(app_running());
    EXPECT_TRUE(wait_until([this] { return !pause_shown(); }));
}

// The custom slot as it comes: an Infinite timer that shows on the front display only while it
// works.
TEST_F(TimerScene, WorkOnlyDarkensTheFrontWhileAnInfiniteTimerIsPaused) {
    start_app("custom");
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }));
    ASSERT_EQ(run_info().config.mode, KuvoTimerModeInfinite);
    EXPECT_TRUE(wait_until([this] { return priority() == 90; }));
    EXPECT_FALSE(front_blanked());
    press(InputKeyStart);
    ASSERT_TRUE(wait_until([this] { return paused(); }));
    EXPECT_TRUE(wait_until([this] { return front_blanked(); }));
    press(InputKeyStart);
    ASSERT_TRUE(wait_until([this] { return !paused(); }));
    EXPECT_TRUE(wait_until([this] { return !front_blanked(); }));
}

TEST_F(TimerScene, BackWhileRunningStopsTheTimerAndReturnsToStart) {
    set_preset(KuvoTimerProfileIdKuvo, simple_config(20));
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }));
    ASSERT_TRUE(wait_front_shows(&timer_label_class));
    // Automatic updates wait while the Timer scene shows, and only then.
    EXPECT_EQ(update_pauses(), 1);
    press(InputKeyBack);
    EXPECT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateIdle; }));
    EXPECT_TRUE(wait_front_shows(&anim_menu_class));
    EXPECT_EQ(update_pauses(), 0);
    EXPECT_TRUE(back_state().nav_bar);
    EXPECT_FALSE(back_state().card);
}

TEST_F(TimerScene, BackWhileRunningEndsAnApplicationStartedToShowTheTimer) {
    show_running(simple_config(20));
    press(InputKeyBack);
    EXPECT_TRUE(wait_app_gone());
    EXPECT_EQ(run_info().state, KuvoTimerStateIdle);
}

TEST_F(TimerScene, UpAndDownMoveTheTimeByFiveMinutes) {
    show_running(simple_config(20));
    press(InputKeyUp);
    EXPECT_TRUE(wait_until([this] { return time_left_ms() > 20 * 60000; }));
    const uint32_t raised = time_left_ms();
    press(InputKeyDown);
    EXPECT_TRUE(wait_until([&] { return time_left_ms() < raised; }));
}

struct OkCase {
    const char* name;
    KuvoTimerConfig config;
    bool pause_first;
    KuvoTimerState after;
};

class TimerSceneOk : public TimerScene, public ::testing::WithParamInterface<OkCase> {};

TEST_P(TimerSceneOk, SkipsOnlyARunningIntervalPhase) {
    const OkCase& param = GetParam();
    show_running(param.config);
    if (param.pause_first) {
        press(InputKeyStart);
        ASSERT_TRUE(wait_until([this] { return paused(); }));
    }
    press(InputKeyOk);
    // Keys reach the service in order: once Start's toggle shows, Ok has been handled.
    const bool was_paused = paused();
    press(InputKeyStart);
    ASSERT_TRUE(wait_until([&] { return paused() != was_paused; }));
    EXPECT_EQ(run_info().state, param.after);
    EXPECT_EQ(run_info().current_interval_idx, param.after == KuvoTimerStateRest ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerSceneOk,
                         ::testing::Values(OkCase{"RunningInterval", interval_config(20, 5, 3), false, KuvoTimerStateRest},
                                           OkCase{"PausedInterval", interval_config(20, 5, 3), true, KuvoTimerStateWork},
                                           OkCase{"Simple", simple_config(20), false, KuvoTimerStateWork}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerScene, ShownOnRequestWithoutStartingAgain) {
    set_preset(KuvoTimerProfileIdKuvo, simple_config(20));
    call_timer([](KuvoTimer* service) {
        kuvo_timer_start(service, KuvoTimerProfileIdKuvo);
        kuvo_timer_toggle(service);
    });
    ASSERT_TRUE(wait_until([this] { return paused(); }));
    start_app("timer");
    client([](KuvoApp* kuvo) { kuvo_show_timer(kuvo); });
    ASSERT_TRUE(wait_front_shows(&timer_label_class));
    // The scene's requests to the service are on its queue before the answer to kuvo_show_timer;
    // a Start among them would have resumed the paused phase.
    EXPECT_TRUE(paused());
    EXPECT_TRUE(pause_shown());
    EXPECT_FALSE(back_state().nav_bar);
    EXPECT_TRUE(back_state().card);
}

struct SoundCase {
    const char* name;
    KuvoTimerConfig config;
    std::vector<std::string> sounds;
};

class TimerSceneSounds : public TimerScene, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(TimerSceneSounds, CountDownTheLastSecondsOfCountedPhases) {
    show_running(GetParam().config);
    // To the phase's last four seconds, then second by second to its end; each counted second
    // is waited for, so that none is skipped on a slow machine.
    const bool counted = !GetParam().sounds.empty();
    advance(5 * 60000 - 4000);
    vexo_delay_ms(150);
    for (size_t second = 1; second <= 4; ++second) {
        advance(1000);
        if (counted) {
            EXPECT_TRUE(wait_until([&] { return sounds().size() >= second; })) << second;
        } else {
            vexo_delay_ms(150);
        }
    }
    EXPECT_EQ(sounds(), GetParam().sounds);
}

INSTANTIATE_TEST_SUITE_P(Modes, TimerSceneSounds,
                         ::testing::Values(SoundCase{"Simple", simple_config(5), {kTick, kTick, kTick, kFinish}},
                                           SoundCase{"Infinite", KuvoTimerConfig{}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kuvo_test

namespace kuvo_test {
namespace {

struct IndicatorCase {
    const char* name;
    KuvoTimerConfig config;
    // Ok skips a running Interval phase into its rest.
    bool skip;
    TimerIndicatorPresetId preset;
    uint32_t advance_s;
    // In the progress slot text; empty for an indicator without progress.
    std::vector<std::string> slot;
};

class TimerSceneIndicator : public TimerScene, public ::testing::WithParamInterface<IndicatorCase> {};

TEST_P(TimerSceneIndicator, FollowsThePhaseAndItsProgress) {
    const IndicatorCase& param = GetParam();
    show_running(param.config);
    if (param.skip) {
        press(InputKeyOk);
        ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateRest; }));
    }
    const std::string expected = kuvo_timer_indicator_presets[param.preset].background_config.anim_path;
    EXPECT_TRUE(wait_until([&] { return indicator_background() == expected; })) << indicator_background();
    advance(param.advance_s * 1000);
    if (param.slot.empty()) {
        vexo_delay_ms(150);
        EXPECT_EQ(indicator_slot(), "");
        return;
    }
    EXPECT_TRUE(wait_until([&] {
        const std::string slot = indicator_slot();
        return std::all_of(param.slot.begin(), param.slot.end(),
                           [&](const std::string& part) { return slot.find(part) != std::string::npos; });
    })) << indicator_slot();
}

// A quarter of a 20-minute phase is 9.5 of the work indicator's 38 pixels; half of a 5-minute rest
// 11 of the rest indicator's 22.
INSTANTIATE_TEST_SUITE_P(
    Phases, TimerSceneIndicator,
    ::testing::Values(IndicatorCase{"SimpleWork", simple_config(20), false, TimerIndicatorPresetWork, 5 * 60,
                                    {"hor_offset", "9.50,", "0.00"}},
                      IndicatorCase{"IntervalRest", interval_config(20, 5, 3), true, TimerIndicatorPresetRest, 150,
                                    {"ver_offset", "0.00,", "11.00"}},
                      IndicatorCase{"InfiniteWork", KuvoTimerConfig{}, false, TimerIndicatorPresetInfinite, 60, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kuvo_test
