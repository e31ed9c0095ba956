// The Setup pages against the real timer service: what they show and what they store in the slot.

#include "kuvo_fixture.h"

#include "runtime_fixture.h"

#include <anim_menu.h>
#include <vexo_hal_nvm.h>

#include <algorithm>
#include <cstring>
#include <set>

// Drives the application from Start through Setup to one of its pages, then compares the front
// display's texts with the slot read back from the timer service. A test fills the slot first,
// because the pages start from its values, then opens a page, presses keys and leaves. Stored
// edits are checked once the Setup list is back, since leaving the page is what writes them.
// Screens are recognised by a caption or a widget class, so renaming a caption breaks the waits as
// well as the checks.
extern "C" const lv_obj_class_t timer_label_class;
extern "C" const lv_obj_class_t theme_picker_class;

namespace kuvo_test {
namespace {

using runtime_test::wait_until;

class Setup : public KuvoAppTest {
protected:
    // Compares whole strings, so "Smart home" does not match the caption "Trigger smart\nhome" of
    // the page below it; the waits for Setup depend on that difference.
    bool shows_text(const std::string& text) {
        const std::vector<std::string> texts = front_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Reads the slot afresh on each call. The result is returned straight after call_timer, so
    // this relies on the body having run by then.
    KuvoTimerPreset preset() {
        KuvoTimerPreset result{};
        call_timer([&](KuvoTimer* service) { kuvo_timer_get_preset(service, KuvoTimerProfileIdKuvo, &result); });
        return result;
    }

    // Waits for the Start menu before posting event 1, its Setup item, so that the Start scene is
    // there to receive it. A failed ASSERT returns from this helper only; the calling test goes
    // on.
    void open_setup() {
        start_app(nullptr);
        ASSERT_TRUE(wait_front_shows(&anim_menu_class));
        client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 1); });
        ASSERT_TRUE(wait_until([this] { return shows_text("Smart home"); }));
    }

    // Item 0 is the timer page, 1 the theme picker and 2 the smart home page. It does not wait for
    // the page, so the caller has to wait for something only that page shows.
    void open_page(uint32_t item) {
        open_setup();
        client([item](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, item); });
    }

    void open_setup_timer() {
        open_page(0);
        ASSERT_TRUE(wait_until([this] { return shows_text("Mode"); }));
    }

    void open_setup_theme() {
        open_page(1);
        ASSERT_TRUE(wait_front_shows(&theme_picker_class));
    }

    void presses(std::initializer_list<InputKey> keys) {
        for (InputKey key : keys) press(key);
    }

    bool back_in_setup() {
        return wait_until([this] { return shows_text("Smart home"); });
    }
};

// The texts must equal the page's captions, line breaks included. A caption missing here is
// dropped by shown_labels, so a new item would go unnoticed by the checks until it is added.
const std::vector<std::string> kTimerLabels = {"Mode",      "Time",      "Work", "Rest", "Cycles",
                                               "Autostart", "Show work\nphase only", "Demo mode"};

// Drops values such as "20 m" and keeps the captions in the order the display gave them,
// duplicates included, so the comparisons check order as well as presence.
std::vector<std::string> shown_labels(const std::vector<std::string>& texts) {
    std::vector<std::string> labels;
    for (const std::string& text : texts) {
        if (std::find(kTimerLabels.begin(), kTimerLabels.end(), text) != kTimerLabels.end()) labels.push_back(text);
    }
    return labels;
}

KuvoTimerConfig infinite_config() {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeInfinite;
    return config;
}

struct FilterCase {
    const char* name;
    KuvoTimerConfig config;
    bool debug;
    std::vector<std::string> shown;
};

class SetupTimerFilter : public Setup, public ::testing::WithParamInterface<FilterCase> {};

// Only the slot's mode and the debug flag differ between the cases, and both are set before the
// page opens.
TEST_P(SetupTimerFilter, ShowsTheItemsOfTheSlotsMode) {
    const FilterCase& param = GetParam();
    set_preset(KuvoTimerProfileIdKuvo, param.config);
    if (param.debug) vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug);
    open_setup_timer();
    // The page is already open, and Demo mode is still expected after this reset, so the flag has
    // to be read while the page opens. The reset also runs when the helper's ASSERT failed, which
    // keeps the flag from reaching later cases.
    vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
    EXPECT_EQ(shown_labels(front_texts(true)), param.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SetupTimerFilter,
    ::testing::Values(FilterCase{"Off", infinite_config(), false, {"Mode", "Show work\nphase only"}},
                      FilterCase{"SimpleInDebug", simple_config(30), true,
                                 {"Mode", "Time", "Show work\nphase only", "Demo mode"}},
                      FilterCase{"Interval", interval_config(30, 10, 4), false,
                                 {"Mode", "Work", "Rest", "Cycles", "Autostart", "Show work\nphase only"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Time and Work share their place in the slot: without the reset a new mode would start from
// the other mode's time.
TEST_F(Setup, ANewModeStartsFromTheDefaultValuesAndLeavingStoresIt) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(30, 10, 4));
    open_setup_timer();
    // Ok opens the Mode value, Down moves it from Interval to Simple, and the second Ok accepts
    // it.
    presses({InputKeyOk, InputKeyDown, InputKeyOk});
    ASSERT_TRUE(wait_until([this] { return shows_text("Simple"); }));
    EXPECT_EQ(shown_labels(front_texts(true)), (std::vector<std::string>{"Mode", "Time", "Show work\nphase only"}));
    // 20 minutes is the default; 30 here would mean that the old Work time had leaked into Time.
    EXPECT_TRUE(shows_text("20 m"));
    // Up moves the focus from Mode to Time, Ok opens it, Up raises 20 to 25 minutes, Ok accepts
    // and Back leaves, which stores 25 * 60000 = 1500000 ms.
    presses({InputKeyUp, InputKeyOk, InputKeyUp, InputKeyOk, InputKeyBack});
    ASSERT_TRUE(back_in_setup());
    const KuvoTimerPreset stored = preset();
    EXPECT_EQ(stored.timer_config.mode, KuvoTimerModeSimple);
    EXPECT_EQ(stored.timer_config.simple.total_time_ms, 25u * 60000);
}

TEST_F(Setup, IntervalValuesEditedOnThePageAreStored) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(30, 10, 4));
    open_setup_timer();
    // Focus passes the hidden Time item: Work, then Rest, Cycles and Autostart.
    presses({InputKeyUp, InputKeyOk, InputKeyUp, InputKeyOk});
    // The first Up reaches Rest and the second Cycles, where Down takes 4 to 3. Rest is passed
    // without being opened, so it must stay at 10 minutes.
    presses({InputKeyUp, InputKeyUp, InputKeyOk, InputKeyDown, InputKeyOk});
    presses({InputKeyUp, InputKeyOk, InputKeyUp, InputKeyOk, InputKeyBack});
    ASSERT_TRUE(back_in_setup());
    const KuvoTimerIntervalConfig stored = preset().timer_config.interval;
    EXPECT_EQ(preset().timer_config.mode, KuvoTimerModeInterval);
    EXPECT_EQ(stored.work_time_ms, 35u * 60000);
    EXPECT_EQ(stored.rest_time_ms, 10u * 60000);
    EXPECT_EQ(stored.cycles_count, 3u);
    EXPECT_TRUE(stored.is_autostart_enabled);
}

TEST_F(Setup, ATimerShownOnRequestLeavesTheSlotAsItWas) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(30, 10, 4));
    open_setup_timer();
    presses({InputKeyOk, InputKeyDown, InputKeyOk});
    ASSERT_TRUE(wait_until([this] { return shows_text("Simple"); }));
    // Leaves the page by a request instead of Back, while the display says Simple and the slot
    // still says Interval.
    client([](KuvoApp* kuvo) { kuvo_show_timer(kuvo); });
    ASSERT_TRUE(wait_front_shows(&timer_label_class));
    EXPECT_EQ(preset().timer_config.mode, KuvoTimerModeInterval);
}

TEST_F(Setup, ThePickerOffersTheBuiltInThemeFirstThenThoseThatReadFromTheCard) {
    put_theme("forest");
    put_theme("sea", "bg.anim");
    // No entry of kuvo_theme_bg_specs ends in ".gif", so this theme fails to read and must not be
    // offered.
    put_theme("clip", "bg.gif");
    // A directory with the built-in theme's name must not add a second entry for it.
    put_theme(KUVO_THEME_DEFAULT_NAME);
    open_setup_theme();
    std::vector<std::string> names;
    // The names are copied into strings inside the callback, because kuvo_theme_get_name hands out
    // a pointer into a theme that the model holds.
    in_gui([&](KuvoApp* kuvo) {
        auto* data = static_cast<KuvoSceneSetupThemeData*>(
            scene_manager_get_scene_data(kuvo->scene_manager, KuvoAppSceneSetupTheme));
        for (uint32_t i = 0; i < theme_picker_model_get_item_count(data->model); ++i) {
            names.emplace_back(kuvo_theme_get_name(theme_picker_model_get_item(data->model, i)));
        }
    });
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), KUVO_THEME_DEFAULT_NAME);
    // The multiset ignores the order in which directories are listed but still counts duplicates.
    EXPECT_EQ(std::multiset<std::string>(names.begin() + 1, names.end()), (std::multiset<std::string>{"forest", "sea"}));
}

// The slot holds current before the page opens; saved is the name expected afterwards in the slot,
// the loaded theme and the application's configuration.
struct PickCase {
    const char* name;
    std::vector<InputKey> keys;
    const char* current;
    const char* saved;
};

class SetupThemePick : public Setup, public ::testing::WithParamInterface<PickCase> {};

TEST_P(SetupThemePick, TheThemeShownBecomesTheSlotsAndTheApplications) {
    const PickCase& param = GetParam();
    put_theme("forest");
    set_preset(KuvoTimerProfileIdKuvo, simple_config(20));
    // Reads the preset, changes the name and writes it back, so the timer settings made just above
    // survive.
    call_timer([&](KuvoTimer* service) {
        KuvoTimerPreset stored{};
        kuvo_timer_get_preset(service, KuvoTimerProfileIdKuvo, &stored);
        std::strcpy(stored.app_config.theme_name, param.current);
        kuvo_timer_set_preset(service, KuvoTimerProfileIdKuvo, &stored);
    });
    open_setup_theme();
    for (InputKey key : param.keys) press(key);
    ASSERT_TRUE(back_in_setup());
    EXPECT_STREQ(preset().app_config.theme_name, param.saved);
    client([&](KuvoApp* kuvo) {
        EXPECT_STREQ(kuvo_theme_get_name(kuvo->theme), param.saved);
        EXPECT_STREQ(kuvo->config.theme_name, param.saved);
    });
    // The page took its place in the path away once: Back from Setup still reaches Start.
    press(InputKeyBack);
    EXPECT_TRUE(wait_front_shows(&anim_menu_class));
}

// The picker holds two themes here, the built-in at 0 and "forest" at 1. Up from 1 wraps to 0 and
// Down from 0 wraps to 1. The Start case never moves, so saving "forest" proves that the picker
// opened on the current theme.
INSTANTIATE_TEST_SUITE_P(
    Keys, SetupThemePick,
    ::testing::Values(PickCase{"UpThenOk", {InputKeyUp, InputKeyOk}, KUVO_THEME_DEFAULT_NAME, "forest"},
                      PickCase{"BackKeepsTheShownOne", {InputKeyUp, InputKeyBack}, KUVO_THEME_DEFAULT_NAME, "forest"},
                      PickCase{"StartsAtTheCurrentOne", {InputKeyStart}, "forest", "forest"},
                      PickCase{"UpWrapsToTheBuiltIn", {InputKeyUp, InputKeyOk}, "forest", KUVO_THEME_DEFAULT_NAME},
                      PickCase{"DownWrapsToTheLast", {InputKeyDown, InputKeyOk}, KUVO_THEME_DEFAULT_NAME, "forest"}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

TEST_F(Setup, ShowsTheSlotsValuesAndBackReturnsToStart) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(20, 5, 3));
    open_setup();
    EXPECT_TRUE(shows_text("Interval"));
    EXPECT_TRUE(shows_text(preset().app_config.is_smart_home_enabled ? "On" : "Off"));
    press(InputKeyBack);
    EXPECT_TRUE(wait_front_shows(&anim_menu_class));
}

TEST_F(Setup, SmartHomeSwitchIsStoredInTheSlotOnLeaving) {
    open_setup();
    const bool before = preset().app_config.is_smart_home_enabled;
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 2); });
    ASSERT_TRUE(wait_until([this] { return shows_text("Trigger smart\nhome"); }));
    press(InputKeyOk);
    // Up selects on and Down off, so the key is chosen to reach the opposite of the stored value,
    // whichever that was.
    press(before ? InputKeyDown : InputKeyUp);
    press(InputKeyOk);
    press(InputKeyBack);
    ASSERT_TRUE(wait_until([this] { return shows_text("Smart home"); }));
    EXPECT_EQ(preset().app_config.is_smart_home_enabled, !before);
    EXPECT_TRUE(shows_text(before ? "Off" : "On"));
}

} // namespace
} // namespace kuvo_test
