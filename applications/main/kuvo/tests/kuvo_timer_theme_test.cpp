// What the application's theme makes of the Timer scene's indicator.

#include "kuvo_fixture.h"

#include "runtime_fixture.h"

#include <string>

namespace kuvo_test {
namespace {

// Loads a theme, applies it to the Timer scene's theme data and checks which indicator preset the
// scene then picks for each phase and mode. A case names the background file of a theme called
// "forest", or none for the built-in theme, and says whether that file must end up as the
// foreground image or the background animation.
struct ThemeFileCase {
    const char* name;
    // Empty: the built-in theme.
    std::string file;
    bool foreground;
    bool background;
};

class TimerTheme : public KuvoAppTest, public ::testing::WithParamInterface<ThemeFileCase> {};

TEST_P(TimerTheme, ReplacesOnlyTheWorkPictureOfTimedAndEndlessModes) {
    const ThemeFileCase& param = GetParam();
    const bool custom = !param.file.empty();
    if (custom) put_theme("forest", param.file);
    KuvoSceneTimerTheme theme{};
    KuvoApp app{};
    runtime_test::run_in_thread([&] {
        app.theme = kuvo_theme_alloc_default();
        if (custom) {
            // EXPECT and not ASSERT: a fatal assertion needs a function returning void, and this
            // body returns an int.
            EXPECT_TRUE(kuvo_theme_read(app.theme, "forest"));
        }
        kuvo_scene_timer_apply_theme(&app, &theme);
        // The checks below read the preset after this free, so its paths must not point into the
        // freed theme's strings.
        kuvo_theme_free(app.theme);
        return 0;
    });
    const std::string path = std::string(KUVO_THEME_DIR) + "/forest/" + param.file;
    EXPECT_EQ(theme.is_custom, custom);
    const TimerIndicatorPreset& preset = theme.preset;
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    // For the built-in case path ends in "/forest/" and matches neither field.
    EXPECT_EQ(preset.foreground_config.image_path != nullptr && path == preset.foreground_config.image_path,
              param.foreground);
    EXPECT_EQ(preset.background_config.anim_path != nullptr && path == preset.background_config.anim_path,
              param.background);
    EXPECT_EQ(preset.progress_config.lottie_path, nullptr);

    const TimerIndicatorPreset* builtin = kuvo_timer_indicator_presets;
    for (KuvoTimerMode mode : {KuvoTimerModeInfinite, KuvoTimerModeSimple, KuvoTimerModeInterval}) {
        const TimerIndicatorPreset* work = custom ? &theme.preset
                                                  : &builtin[mode == KuvoTimerModeInfinite ? TimerIndicatorPresetInfinite
                                                                                           : TimerIndicatorPresetWork];
        // Compares addresses, not contents: a custom theme gives its one preset for work in all
        // three modes, while rest stays with the built-in preset.
        EXPECT_EQ(kuvo_scene_timer_indicator_preset(&theme, KuvoTimerStateWork, mode), work) << int(mode);
        EXPECT_EQ(kuvo_scene_timer_indicator_preset(&theme, KuvoTimerStateRest, mode), &builtin[TimerIndicatorPresetRest])
            << int(mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TimerTheme,
                         ::testing::Values(ThemeFileCase{"BuiltIn", "", false, false},
                                           ThemeFileCase{"Picture", "bg.png", true, false},
                                           ThemeFileCase{"Animation", "bg.anim", false, true}),
                         [](const ::testing::TestParamInfo<ThemeFileCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kuvo_test
