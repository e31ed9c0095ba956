// Brightness settings over stand-ins of the brightness control and the status lights: the entry's
// description, what opening shows in each mode, switching to manual, the level's steps, and the
// status lights around it.

#include "brightness_settings.h"

#include "settings_apps_testing.h"

#include <brightness_control.h>
#include <settings_app_descriptor.h>
#include <status_lights.h>

#include <core/record.h>
#include <core/state.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

namespace {

// Replaces the brightness control and the status lights with functions that write each call as
// text into a log, then checks that log and the texts on the displays. The application reads
// g_state when it is described or opened, so a test calls set_state before that. Key presses take
// effect in other threads, so the tests wait for a number of logged calls or for a text before
// they compare.
VexoState* g_state = nullptr;
// Only the addresses of these two matter: they are published as the records, and the replaced
// functions ignore the pointer they get.
int g_control;
int g_lights;

t::CallLog g_calls;

void record(const std::string& call) {
    g_calls.add(call);
}

std::vector<std::string> calls() {
    return g_calls.all();
}

} // namespace

extern "C" {

VexoState* brightness_control_get_state(BrightnessControl* control) {
    (void)control;
    return g_state;
}

void brightness_control_set_auto_brightness(BrightnessControl* control) {
    (void)control;
    // The call is only logged and g_state stays as set_state left it, so a test sees what was
    // asked for and not a changed state.
    record("auto");
}

void brightness_control_set_manual_brightness(BrightnessControl* control, int brightness) {
    (void)control;
    record("manual " + std::to_string(brightness));
}

StatusLightsStatus status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    (void)instance;
    // The preset is written as its number: static white gives "lights 1 255,255,255,255" and off
    // gives "lights 0 0,0,0,0".
    record("lights " + std::to_string(preset) + " " + std::to_string(color.r) + "," + std::to_string(color.g) + "," +
           std::to_string(color.b) + "," + std::to_string(color.a));
    return StatusLightsStatusOk;
}

} // extern "C"

namespace {

class BrightnessSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        t::start({});
        // The suite's setup can run more than once in a process, for example with repeated runs,
        // and the records must be created only once.
        if (g_state == nullptr) {
            g_state = vexo_state_alloc(sizeof(BrightnessControlState));
            vexo_record_create(RECORD_BRIGHTNESS_CONTROL, &g_control);
            vexo_record_create(RECORD_STATUS_LIGHTS, &g_lights);
        }
    }

    void SetUp() override {
        // The log is global, so calls left by an earlier test would spoil the counts that the
        // tests wait for.
        g_calls.clear();
        t::clear_desktop_requests();
    }

    static void set_state(BrightnessControlBrightnessMode mode, uint8_t setting) {
        // The values are given by position, so this line depends on the order of the members in
        // BrightnessControlState.
        const BrightnessControlState state{static_cast<uint8_t>(mode), 0, setting};
        vexo_state_set(g_state, &state);
    }
};

TEST_F(BrightnessSettingsTest, TheEntryShowsAutoOrTheManualLevel) {
    struct Case {
        BrightnessControlBrightnessMode mode;
        uint8_t setting;
        const char* extra;
    };
    // Automatic with 35 shows that the setting is ignored in that mode, and manual with 0 shows
    // that zero is printed like any other level.
    for (const Case& c : {Case{BrightnessControlBrightnessModeAuto, 35, "Auto"},
                          Case{BrightnessControlBrightnessModeManual, 55, "55%"},
                          Case{BrightnessControlBrightnessModeManual, 0, "0%"}}) {
        set_state(c.mode, c.setting);
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        runtime_test::run_in_thread([&] { return brightness_settings_entry(descriptor); });
        EXPECT_STREQ(vexo_string_get_cstr(descriptor->menu_extra), c.extra);
        EXPECT_STREQ(vexo_string_get_cstr(descriptor->front_title), "Brightness");
        // describe does not write this field, so the value checked is the one the descriptor was
        // allocated with.
        EXPECT_TRUE(descriptor->display_in_menu);
        settings_app_descriptor_free(descriptor);
    }
    EXPECT_TRUE(calls().empty()) << "describing changes nothing";
}

TEST_F(BrightnessSettingsTest, AutomaticOpensWithModeOnlyAndManualShowsLevelFiftyThenStepsOfFive) {
    // 80 differs from the starting level of 50, so a level taken from the service would show up in
    // the "manual 50" check.
    set_state(BrightnessControlBrightnessModeAuto, 80);
    t::RunningApp app("brightness_settings", brightness_settings_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Auto"); }));
    EXPECT_FALSE(t::shows(GuiDisplayIdFront, "Level"));
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "Level"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Auto"));
    EXPECT_EQ(calls(), std::vector<std::string>{"lights 1 255,255,255,255"}) << "white while open";

    t::press(InputKeyOk);   // edit "Mode"
    t::press(InputKeyDown); // Auto -> Manual
    // One call came from opening, the white lights, and the second comes from the change of mode.
    ASSERT_TRUE(wait_until([] { return calls().size() == 2; }));
    EXPECT_EQ(calls().back(), "manual 50") << "the level starts at 50 when leaving automatic";
    // No wait is needed: the callback shows the level rows before it posts the event that led to
    // the logged call.
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Level"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Level")) << "the back list follows";
    t::press(InputKeyOk); // done with "Mode"
    t::press(InputKeyUp); // focus "Level"
    t::press(InputKeyOk);
    t::press(InputKeyUp);
    t::press(InputKeyUp);
    t::press(InputKeyDown);
    // Two calls were logged before, and the three steps from 50 add 55, 60 and 55.
    ASSERT_TRUE(wait_until([] { return calls().size() == 5; }));
    const std::vector<std::string> steps = calls();
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.end()),
              (std::vector<std::string>{"manual 55", "manual 60", "manual 55"}))
        << "every step goes to the service at once";
    // The back spinbox has no callback and nothing copies the level to it, so this proves that it
    // follows the keys itself.
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "55 %"));
    t::press(InputKeyOk);
    t::press(InputKeyDown); // back to "Mode"
    t::press(InputKeyOk);
    t::press(InputKeyUp); // Manual -> Auto
    ASSERT_TRUE(wait_until([] { return calls().size() == 6; }));
    EXPECT_EQ(calls().back(), "auto");
    EXPECT_FALSE(t::shows(GuiDisplayIdFront, "Level"));

    ASSERT_TRUE(app.stop());
    // The lights go off in the scene's exit, so the last call is compared only after the
    // application has stopped.
    EXPECT_EQ(calls().back(), "lights 0 0,0,0,0") << "off once closed";
}

TEST_F(BrightnessSettingsTest, ManualOpensOnTheSettingAndBackReturnsToTheMenuOnThisEntry) {
    set_state(BrightnessControlBrightnessModeManual, 35);
    t::RunningApp app("brightness_settings", brightness_settings_entry);
    // The spinbox puts a space before its unit, unlike the menu text, which would read "35%" for
    // this level.
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "35 %"); }))
        << testing::PrintToString(t::visible_texts(GuiDisplayIdFront));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Manual"));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
    // The second word is the id from the application's SettingsAppConfig, which tells the menu
    // which entry to return to.
    EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu brightness_settings"});
    ASSERT_TRUE(app.stop());
}

} // namespace
