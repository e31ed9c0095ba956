// The timer application against the real timer service: building and freeing, its requests, and
// the Start scene.

#include "kuvo_fixture.h"

#include "runtime_fixture.h"

#include <anim_menu.h>

#include <core/pubsub.h>
#include <core/record.h>

#include <cstring>

namespace kuvo_test {
namespace {

// Each test starts the application through the loader with some arguments, then acts on it from
// outside: by requests from a client thread, by key presses, by calls to the timer service or by
// the loader. The fixture's start_app waits for the application's record, not for a scene, so
// tests that need the menus wait for them before they post an event or press a key. The
// parameterised suites take their arguments and expected results from small case structs.
struct ArgsCase {
    const char* args;
    KuvoAppRunMode run_mode;
    KuvoAppPresetId preset_id;
    bool start_scene;
};

class KuvoArgs : public KuvoAppTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(KuvoArgs, ChooseTheRunModeAndThePreset) {
    const ArgsCase& param = GetParam();
    start_app(param.args);
    client([&](KuvoApp* kuvo) {
        EXPECT_EQ(kuvo->run_mode, param.run_mode);
        EXPECT_EQ(kuvo->preset_id, param.preset_id);
    });
    EXPECT_EQ(front_shows(&anim_menu_class), param.start_scene);
    // The count is enables minus disables: the running application holds one, and TearDown expects
    // 0 once it has gone.
    EXPECT_EQ(audio_enabled(), 1);
}

// The two words act independently: "timer" picks the run mode and "custom" the preset. Null
// arguments give the normal mode with the Kuvo preset, and the menus show in that mode alone.
INSTANTIATE_TEST_SUITE_P(Args, KuvoArgs,
                         ::testing::Values(ArgsCase{nullptr, KuvoAppRunModeNormal, KuvoAppPresetIdKuvo, true},
                                           ArgsCase{"custom", KuvoAppRunModeNormal, KuvoAppPresetIdCustom, true},
                                           ArgsCase{"timer", KuvoAppRunModeTimer, KuvoAppPresetIdKuvo, false},
                                           ArgsCase{"timer custom", KuvoAppRunModeTimer, KuvoAppPresetIdCustom, false}));

TEST_F(KuvoAppTest, StartSceneShowsTheMenusAndSwallowsBack) {
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    const BackState back = back_state();
    EXPECT_TRUE(back.nav_bar);
    EXPECT_FALSE(back.card);
    EXPECT_EQ(back.back_items, 1u);
    EXPECT_EQ(priority(), 10u);
    EXPECT_FALSE(front_blanked());

    press(InputKeyBack);
    // Back travels through the application's queue; a request after it is served after it.
    client([](KuvoApp* kuvo) { kuvo_request_exit(kuvo); });
    // In the normal run mode the exit request leaves the application running, as KuvoRequestExit
    // checks with null arguments, so here it merely marks that Back has been served.
    EXPECT_TRUE(app_running());
    EXPECT_TRUE(front_shows(&anim_menu_class));
}

TEST_F(KuvoAppTest, StartItemShowsTheTimerCardInsteadOfTheNavigationBar) {
    set_preset(KuvoTimerProfileIdKuvo, simple_config(20));
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    // back_state takes one reading without waiting, so the menus must have left the front window
    // first.
    ASSERT_TRUE(runtime_test::wait_until([this] { return !front_shows(&anim_menu_class); }));
    const BackState back = back_state();
    EXPECT_FALSE(back.nav_bar);
    EXPECT_TRUE(back.card);
}

struct ExitCase {
    const char* args;
    bool ends;
};

class KuvoRequestExit : public KuvoAppTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(KuvoRequestExit, EndsOnlyAnApplicationStartedToShowATimer) {
    start_app(GetParam().args);
    client([](KuvoApp* kuvo) { kuvo_request_exit(kuvo); });
    if (GetParam().ends) {
        EXPECT_TRUE(wait_app_gone());
    } else {
        EXPECT_TRUE(app_running());
    }
}

INSTANTIATE_TEST_SUITE_P(RunModes, KuvoRequestExit, ::testing::Values(ExitCase{nullptr, false}, ExitCase{"timer", true}));

// Without answers after the loop, a request made while the application ends would wait for ever,
// and the application would wait for ever for that client to let go of its record.
TEST_F(KuvoAppTest, RequestsMetAfterTheLoopStoppedAreReleased) {
    start_app("timer");
    std::atomic<bool> released{false};
    runtime_test::run_in_thread([&] {
        // The record stays open across the three requests. The first ends an application started
        // with "timer", so the other two can meet it while it is ending, and it can finish after
        // the close below.
        auto* kuvo = static_cast<KuvoApp*>(vexo_record_open(RECORD_KUVO_APP));
        kuvo_request_exit(kuvo);
        kuvo_show_timer(kuvo);
        KuvoAppConfig config{};
        std::strcpy(config.theme_name, KUVO_THEME_DEFAULT_NAME);
        kuvo_set_config(kuvo, &config);
        released = true;
        vexo_record_close(RECORD_KUVO_APP);
        return 0;
    }, "Client");
    EXPECT_TRUE(released);
    EXPECT_TRUE(wait_app_gone());
}

TEST_F(KuvoAppTest, LeavingTheApplicationStopsTheTimer) {
    set_preset(KuvoTimerProfileIdKuvo, simple_config(20));
    start_app(nullptr);
    call_timer([](KuvoTimer* service) { kuvo_timer_start(service, KuvoTimerProfileIdKuvo); });
    // Without this wait the final check could pass on the Idle state from before the start.
    ASSERT_TRUE(runtime_test::wait_until([this] { return run_info().state == KuvoTimerStateWork; }));
    runtime_test::run_in_thread([] {
        auto* loader = static_cast<Loader*>(vexo_record_open("loader"));
        // The loader ends the application here because kuvo_request_exit would not end one in the
        // normal run mode.
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        vexo_record_close("loader");
        return 0;
    });
    ASSERT_TRUE(wait_app_gone());
    EXPECT_TRUE(runtime_test::wait_until([this] { return run_info().state == KuvoTimerStateIdle; }));
}

struct ThemeCase {
    const char* name;
    bool on_card;
    const char* shown;
};

class KuvoSetConfig : public KuvoAppTest, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(KuvoSetConfig, TakesTheThemeOrFallsBackToTheDefault) {
    const ThemeCase& param = GetParam();
    if (param.on_card) put_theme(param.name);
    start_app("timer");
    KuvoAppConfig config{};
    std::strcpy(config.theme_name, param.name);
    config.is_show_work_only_enabled = true;
    client([&](KuvoApp* kuvo) {
        kuvo_set_config(kuvo, &config);
        // The configuration keeps the requested name even if the theme falls back: for "gone",
        // theme_name stays "gone" while the loaded theme reports "kuvo".
        EXPECT_STREQ(kuvo->config.theme_name, param.name);
        EXPECT_TRUE(kuvo->config.is_show_work_only_enabled);
        EXPECT_STREQ(kuvo_theme_get_name(kuvo->theme), param.shown);
    });
}

// SetUp clears the themes folder and "sunset" alone is written, so "kuvo" must load without a
// folder there.
INSTANTIATE_TEST_SUITE_P(Themes, KuvoSetConfig,
                         ::testing::Values(ThemeCase{"sunset", true, "sunset"}, ThemeCase{"gone", false, "kuvo"},
                                           ThemeCase{"kuvo", false, "kuvo"}));

} // namespace
} // namespace kuvo_test
