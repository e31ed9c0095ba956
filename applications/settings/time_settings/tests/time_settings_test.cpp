// Time settings over a stand-in of the time service with its own clock and settings: the menu's
// abbreviation and format, the zone list and its choice, summer time, and the format saved at once.

#include "time_settings.h"

#include "settings_apps_testing.h"

#include <datetime.h>
#include <time_service.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

namespace {

// Guards g_settings, which the application's thread reads and writes through the service functions
// while the test's thread uses set_zone() and saved(). The counter and the clock are atomics and
// can be polled without it.
std::mutex g_mutex;
TimeSettings g_settings;
std::atomic<uint32_t> g_saves{0};
std::atomic<uint64_t> g_now_ms{0};
int g_time;

// Takes UTC text and stores milliseconds, the unit time_get_timestamp_ms() returns; the parsed
// timestamp is in seconds. A failed ASSERT leaves only this helper, with the test marked as
// failed.
void set_clock(const char* utc) {
    DateTime dt;
    ASSERT_TRUE(datetime_parse_timestamp(utc, &dt));
    g_now_ms = static_cast<uint64_t>(datetime_datetime_to_timestamp(&dt)) * 1000u;
}

void set_zone(const char* name) {
    std::lock_guard guard(g_mutex);
    ASSERT_TRUE(utz_get_zone_by_name(name, &g_settings.timezone));
}

TimeSettings saved() {
    std::lock_guard guard(g_mutex);
    return g_settings;
}

} // namespace

extern "C" {

void time_get_settings(Time* instance, TimeSettings* settings) {
    (void)instance;
    std::lock_guard guard(g_mutex);
    *settings = g_settings;
}

bool time_set_settings(Time* instance, const TimeSettings* settings) {
    (void)instance;
    std::lock_guard guard(g_mutex);
    // Stored before the counter goes up, so a test that has seen g_saves reach 1 finds the new
    // settings through saved().
    g_settings = *settings;
    g_saves++;
    return true;
}

uint64_t time_get_timestamp_ms(void) {
    return g_now_ms;
}

} // extern "C"

namespace {

class TimeSettingsTest : public ::testing::Test {
protected:
    // The record has to exist before an application starts, since its entry opens it first. Like
    // the desktop's, it is only an address: the service functions here ignore the instance.
    static void SetUpTestSuite() {
        t::start({});
        if (!vexo_record_exists(RECORD_TIME)) {
            vexo_record_create(RECORD_TIME, &g_time);
        }
    }

    // Puts back the default zone and zeroed settings, which the menu shows as 24h, and forgets
    // earlier saves and requests. The clock is not reset, so each test sets its own.
    void SetUp() override {
        std::lock_guard guard(g_mutex);
        g_settings = TimeSettings{};
        g_settings.timezone = utz_zone_default;
        g_saves = 0;
        t::clear_desktop_requests();
    }

    static std::string front_line(size_t index) {
        const std::vector<std::string> texts = t::visible_texts(GuiDisplayIdFront);
        // An index past the end gives an empty string, so the line can be polled before the
        // application has drawn its menu.
        return index < texts.size() ? texts[index] : "";
    }

    // Walks the front zone list from the selected item to `name` and chooses it.
    static void choose_zone(const std::string& name) {
        std::vector<std::string> zones;
        app_gui_harness::inspect_main(GuiDisplayIdFront, [&](lv_obj_t* root) {
            lv_obj_t* menu = app_gui_harness::find_class(root, "widget-submenu");
            for (uint32_t i = 0; menu != nullptr && i < lv_obj_get_child_count(menu); ++i) {
                lv_obj_t* item = lv_obj_get_child(menu, static_cast<int32_t>(i));
                for (uint32_t j = 0; j < lv_obj_get_child_count(item); ++j) {
                    lv_obj_t* child = lv_obj_get_child(item, static_cast<int32_t>(j));
                    // rfind with position 0 is a prefix test. It keeps the zone lines and drops
                    // other labels in an item, so positions in zones match positions in the list.
                    if (lv_obj_has_class(child, &lv_label_class) &&
                        std::string(lv_label_get_text(child)).rfind("UTC", 0) == 0) {
                        zones.emplace_back(lv_label_get_text(child));
                    }
                }
            }
        });
        // Compares the end of the line: "Berlin" matches "UTC+02:00, Berlin". The size test comes
        // first because the subtraction is unsigned and would wrap for a line shorter than the
        // name.
        const auto target = std::find_if(zones.begin(), zones.end(), [&](const std::string& z) {
            return z.size() >= name.size() && z.compare(z.size() - name.size(), name.size(), name) == 0;
        });
        ASSERT_NE(target, zones.end()) << name;
        // The list opens on the saved zone, so its position is where the key presses start from.
        const auto current = std::find_if(zones.begin(), zones.end(), [&](const std::string& z) {
            return z.find(saved().timezone.name) != std::string::npos;
        });
        ASSERT_NE(current, zones.end());
        // Up moves towards higher indexes in these lists. With the current zone at 4 and the
        // target at 6, steps goes 2, 1, 0 and Up is pressed twice; from 6 to 4 it goes -2, -1, 0
        // with two presses of Down.
        for (auto steps = target - current; steps != 0; steps += steps > 0 ? -1 : 1) {
            t::press(steps > 0 ? InputKeyUp : InputKeyDown);
        }
        t::press(InputKeyOk);
    }
};

TEST_F(TimeSettingsTest, TheMenuShowsTheAbbreviationInForceAndTheFormat) {
    struct Case {
        const char* zone;
        const char* utc;
        const char* abbreviation;
    };
    for (const Case& c : {Case{"Universal", "2026-07-01T12:00:00Z", "UTC"},
                          Case{"Berlin", "2026-01-15T12:00:00Z", "CET"},
                          Case{"Berlin", "2026-07-15T12:00:00Z", "CEST"},
                          Case{"New York", "2026-07-15T12:00:00Z", "EDT"}}) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        set_zone(c.zone);
        set_clock(c.utc);
        t::RunningApp app("time_settings", time_settings_entry);
        // Rebuilds the menu's right-aligned field of seven characters: "CET" gets four spaces
        // before it and "CEST" three, then comes the ">".
        const std::string expected = std::string("Time zone") + std::string(7 - std::string(c.abbreviation).size(), ' ') +
                                     c.abbreviation + ">";
        ASSERT_TRUE(wait_until([&] { return front_line(0) == expected; })) << front_line(0);
        EXPECT_EQ(front_line(1), "Time format   24h>");
        // The back display pads the abbreviation to a wider field, so only the end of the line is
        // compared.
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, std::string(" ") + c.abbreviation + ">"));
        // Stopped within each pass, so the next case starts a new application that reads the
        // changed zone and clock on entering its menu.
        ASSERT_TRUE(app.stop());
    }
}

TEST_F(TimeSettingsTest, TheZoneListSelectsTheZoneInForceAndAChoiceIsSavedAndShown) {
    set_zone("London");
    set_clock("2026-07-15T12:00:00Z");
    t::RunningApp app("time_settings", time_settings_entry);
    ASSERT_TRUE(wait_until([] { return front_line(0) == "Time zone    BST>"; })) << front_line(0);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "UTC+01:00, London"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "UTC+02:00, Berlin")) << "offsets in force in July";
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "TIME ZONE"));
    choose_zone("Berlin");
    // press() waits only for the key to be walked in the GUI; the save follows from an event
    // handled in the application's thread, so it has to be polled for.
    ASSERT_TRUE(wait_until([] { return g_saves == 1; }));
    EXPECT_STREQ(saved().timezone.name, "Berlin");
    ASSERT_TRUE(wait_until([] { return front_line(0) == "Time zone   CEST>"; })) << front_line(0);
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "TIME ZONE")) << "the location is popped";

    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "UTC+02:00, Berlin"); }));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return front_line(0) == "Time zone   CEST>"; }));
    EXPECT_EQ(g_saves, 1u) << "Back changes nothing";
    ASSERT_TRUE(app.stop());
}

TEST_F(TimeSettingsTest, TwelveHoursIsSavedAtOnceAndShownOnReturn) {
    set_clock("2026-07-15T12:00:00Z");
    t::RunningApp app("time_settings", time_settings_entry);
    ASSERT_TRUE(wait_until([] { return front_line(1) == "Time format   24h>"; }));
    // The menu opens on the zone item; Up moves to the format item below it and Ok opens that
    // scene.
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdBack, "TIME FORMAT"); }));
    // Ok and Up change the selector from 24h to 12h. The save is awaited before the next Ok and
    // Back, which shows that it depends on neither confirming nor leaving.
    t::press(InputKeyOk);
    t::press(InputKeyUp);
    ASSERT_TRUE(wait_until([] { return g_saves == 1; }));
    EXPECT_EQ(saved().time_format, TimeSettingTimeFormat12h);
    t::press(InputKeyOk);
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return front_line(1) == "Time format   12h>"; })) << front_line(1);
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
    // Back in the menu asks the desktop for the settings menu with this application's name as the
    // argument, recorded as name, space, args.
    EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu time_settings"});
    EXPECT_FALSE(vexo_thread_signal(app.thread(), VexoSignalAboutToExit, nullptr))
        << "no signal callback of its own: only the event loop's, which takes the exit signal";
    ASSERT_TRUE(app.stop());
}

} // namespace
