// The debug application list over fixture rows of the debug table: listed only with the debug
// flag, its rows in table order, the chosen one started through the desktop, Back to the menu.

#include "debug_app_list.h"

#include "settings_apps_testing.h"

#include <settings_app_descriptor.h>
#include <vexo_hal_nvm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

extern "C" {

// The fixture rows are never started here: the desktop is a recorder.
int32_t fixture_power_app(void*) {
    return 0;
}
int32_t fixture_animation_app(void*) {
    return 0;
}
int32_t fixture_https_app(void*) {
    return 0;
}
int32_t fixture_dummy_app(void*) {
    return 0;
}

} // extern "C"

namespace {

class DebugAppListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { t::start({}); }
    void SetUp() override { t::clear_desktop_requests(); }
};

TEST_F(DebugAppListTest, ListedOnlyWithTheDebugFlag) {
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    // The third pass clears the flag again, so a value kept from the second pass would be noticed.
    for (bool debug : {false, true, false}) {
        SCOPED_TRACE(debug ? "flag set" : "flag clear");
        runtime_test::run_in_thread([&] {
            debug ? vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug) : vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
            // One descriptor serves all passes, so it is reset before each to keep the previous
            // result out of the next.
            settings_app_descriptor_reset(descriptor);
            return debug_app_list_entry(descriptor);
        });
        EXPECT_EQ(descriptor->display_in_menu, debug);
        EXPECT_STREQ(vexo_string_get_cstr(descriptor->front_title), "Debug apps");
    }
    settings_app_descriptor_free(descriptor);
}

TEST_F(DebugAppListTest, TheRowsInTableOrderAndTheChosenOneStartsThroughTheDesktop) {
    struct Case {
        int steps;
        const char* started;
    };
    // Steps count from the first row: 0 is Power, 2 is HTTPS Test and 3 is Dummy, the last one.
    // The "(none)" goes with the null argument that apps_event passes to the desktop.
    for (const Case& c : {Case{0, "Power (none)"}, Case{2, "HTTPS Test (none)"}, Case{3, "Dummy (none)"}}) {
        SCOPED_TRACE(c.started);
        // Without this, the wait for a request would end at once on the one left by the previous
        // case.
        t::clear_desktop_requests();
        t::RunningApp app("debug_app_list", debug_app_list_entry);
        // Dummy is the last row added, so once it shows, the rows before it are there too.
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Dummy"); }));
        std::vector<std::string> rows;
        for (const std::string& text : t::visible_texts(GuiDisplayIdFront)) {
            rows.push_back(text);
        }
        EXPECT_EQ(rows, (std::vector<std::string>{"Power", "AnimationPlayer", "HTTPS Test", "Dummy"}));
        // The configured title is "Debug apps"; the back display shows it in capitals.
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, "DEBUG APPS"));
        for (int i = 0; i < c.steps; ++i) {
            // Up moves one row further along the table, so two presses go from Power to HTTPS
            // Test.
            t::press(InputKeyUp);
        }
        t::press(InputKeyOk);
        ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
        EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{c.started});
        // The recorder starts nothing in place of the list, so the test has to stop the
        // application before the next case opens it.
        ASSERT_TRUE(app.stop());
    }
    t::clear_desktop_requests();
    t::RunningApp app("debug_app_list", debug_app_list_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Dummy"); }));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
    EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu debug_app_list"});
    ASSERT_TRUE(app.stop());
}

} // namespace
