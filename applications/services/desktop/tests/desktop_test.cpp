// The desktop over the loader with stand-in applications (tests/tables), the GUI service over
// stand-ins of the display services, a switch state of the test's own in place of the input
// service, and the mask animation on a card folder. One desktop lives for the whole process (it
// never ends), so the cases run in order, each starting from where the previous one left it.

#include "desktop_private.h"
#include "desktop_test_apps.h"

#include "fake_storage.h"
#include "font_registry_private.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <korvane_asset_tree.h>
#include <back_display.h>
#include <font_registry.h>
#include <front_display.h>
#include <loader.h>
#include <storage.h>

#include <core/check.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using desktop_test::events;
using runtime_test::wait_until;

namespace {

VexoState* g_switch = nullptr;
int g_input;

} // namespace

extern "C" {

VexoState* input_get_switch_pos(Input* input) {
    vexo_check(input == reinterpret_cast<Input*>(&g_input));
    return g_switch;
}

} // extern "C"

namespace {

Gui* g_gui = nullptr;
Desktop* g_desktop = nullptr;
LogCapture* g_log = nullptr;

void start_services() {
    setenv("CI", "true", 1);
    vexo_record_init();
    g_log = new LogCapture();
    const std::string root = fs::temp_directory_path() / ("desktop_test_" + std::to_string(getpid()));
    Storage* storage = fake_storage_alloc(root);
    for (const std::string relative : {"apps_assets/shared/fonts/kuvo_regular_7.font",
                                       "apps_assets/shared/fonts/kuvo_regular_9.font",
                                       "apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim"}) {
        fs::create_directories(fs::path(root + "/ext/" + relative).parent_path());
        fs::copy_file(std::string(KORVANE_ASSET_TREE) + "/" + relative, root + "/ext/" + relative,
                      fs::copy_options::overwrite_existing);
    }
    vexo_record_create(RECORD_STORAGE, storage);
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
    static int front_srv;
    static int back_srv;
    vexo_record_create(FRONT_DISPLAY_RECORD, &front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &back_srv);
    vexo_record_create(RECORD_INPUT_EVENTS, vexo_pubsub_alloc());
    g_switch = vexo_state_alloc(1);
    const uint8_t unknown = InputSwitchPositionMAX;
    vexo_state_set(g_switch, &unknown);
    vexo_record_create(RECORD_INPUT, &g_input);

    struct Service {
        const char* name;
        const char* appid;
        size_t stack;
        VexoThreadCallback entry;
    };
    for (const Service& service : {Service{"Gui", "gui", 8192, gui_srv}, Service{"LoaderSrv", "loader", 2048, loader_srv},
                                   Service{"DesktopSrv", "desktop", 8192, desktop_srv}}) {
        VexoThread* thread = vexo_thread_alloc_service(service.name, service.stack, service.entry, nullptr);
        vexo_thread_set_appid(thread, service.appid);
        vexo_thread_start(thread);
    }
    ASSERT_TRUE(wait_until([] { return vexo_record_exists(RECORD_DESKTOP); }, 20000));
    g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    g_desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
}

class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_desktop == nullptr) {
            start_services();
        }
    }

    // The services never end: the capture is taken down under the log's lock once they are
    // quiet, so that the process's exit does not free what a service thread last read.
    static void TearDownTestSuite() {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        delete g_log;
        g_log = nullptr;
    }

    static void move(std::initializer_list<uint8_t> positions) {
        runtime_test::run_in_thread([&] {
            for (uint8_t position : positions) {
                vexo_state_set(g_switch, &position);
            }
            return 0;
        });
    }

    static bool replace(const char* name, const char* args) {
        bool queued = false;
        runtime_test::run_in_thread([&] {
            queued = desktop_replace_current_app(g_desktop, name, args);
            return 0;
        });
        return queued;
    }

    static bool seen(const std::string& event) {
        const std::vector<std::string> all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

    static bool wait_for(const std::string& event) { return wait_until([&] { return seen(event); }); }

    static size_t log_count(const std::string& needle) {
        const std::string text = g_log->text();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            count++;
        }
        return count;
    }

    // Whether the fade and the wipe show, read under the GUI lock.
    static std::pair<bool, bool> overlay() {
        std::pair<bool, bool> shown;
        runtime_test::run_in_thread([&] {
            gui_lock(g_gui);
            shown = {widget_is_visible(g_desktop->overlay->fade_out_widget),
                     widget_is_visible(anim_player_get_base(g_desktop->overlay->mask_anim))};
            gui_unlock(g_gui);
            return 0;
        });
        return shown;
    }

    static std::string running() {
        std::string name;
        runtime_test::run_in_thread([&] {
            VexoString* text = vexo_string_alloc();
            if (loader_get_application_name(g_desktop->loader, text)) {
                name = vexo_string_get_cstr(text);
            }
            vexo_string_free(text);
            return 0;
        });
        return name;
    }

    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
};

TEST_F(DesktopTest, AMoveDuringPowerOnShowsNoFadeAndItsDefaultReplacesPowerOn) {
    ASSERT_TRUE(wait_for("start power_on -"));
    move({InputSwitchPositionApps});
    ASSERT_TRUE(wait_for("start apps_menu -"));
    EXPECT_EQ(events(), (std::vector<std::string>{"start power_on -", "stop power_on", "start apps_menu -"}))
        << "no signal 1 for Power On";
    EXPECT_EQ(log_count("Switch interaction started"), 0u);
}

TEST_F(DesktopTest, ThreeMovesWithinTheSettlingTimeStartOnlyTheLastPositionsApplication) {
    desktop_test::clear_events();
    g_log->clear();
    move({InputSwitchPositionSettings, InputSwitchPositionStatus, InputSwitchPositionKuvo});
    ASSERT_TRUE(wait_for("start kuvo -"));
    EXPECT_EQ(events(), (std::vector<std::string>{"signal1 apps_menu", "stop apps_menu", "start kuvo -"}));
    EXPECT_EQ(log_count("Switch interaction started"), 1u) << "one fade";
    EXPECT_TRUE(wait_until([] { return !overlay().first; })) << "the fade goes once the application runs";
    EXPECT_TRUE(wait_until([] { return !overlay().second; })) << "the wipe hides itself when it has played";
}

TEST_F(DesktopTest, MovingToOffHidesTheFadeWithoutTheWipe) {
    desktop_test::clear_events();
    g_log->clear();
    move({InputSwitchPositionOff});
    ASSERT_TRUE(wait_for("start soft_off -"));
    ASSERT_TRUE(wait_until([] { return log_count("Switch interaction finished") == 1; }));
    EXPECT_EQ(overlay(), std::make_pair(false, false));
}

TEST_F(DesktopTest, AnUnknownNameLeadsToTheMessageWithTheLoadersText) {
    desktop_test::clear_events();
    EXPECT_TRUE(replace("x", nullptr));
    ASSERT_TRUE(wait_for("start message Application \"x\" not found"));
    EXPECT_EQ(events().front(), "signal1 soft_off");
    EXPECT_EQ(log_count("Error starting app: Application \"x\" not found"), 1u);
}

TEST_F(DesktopTest, ACallersPendingRequestSurvivesTheSwitchDefaultAndALaterCallerReplacesIt) {
    EXPECT_TRUE(replace("slow", nullptr));
    ASSERT_TRUE(wait_for("start slow -"));
    settle();
    desktop_test::clear_events();
    // "slow" is held after its signal: every request below is pending until it ends.
    desktop_test::g_hold_slow_end = true;
    g_log->clear();
    move({InputSwitchPositionApps});
    EXPECT_TRUE(replace("kuvo", "first"));
    EXPECT_TRUE(replace("settings_menu", "second"));
    // The switch's default comes once the position has settled, still while "slow" runs.
    ASSERT_TRUE(wait_until([] { return log_count("Switch position updated") == 1; }));
    settle();
    desktop_test::g_hold_slow_end = false;
    ASSERT_TRUE(wait_for("start settings_menu second"));
    settle();
    EXPECT_EQ(events(), (std::vector<std::string>{"signal1 slow", "stop slow", "start settings_menu second"}));
}

TEST_F(DesktopTest, WhilePinnedTheSwitchChangesNothingAndItsPositionStaysTheOldOne) {
    desktop_test::clear_events();
    runtime_test::run_in_thread([] {
        desktop_pin_current_app(g_desktop, true);
        return 0;
    });
    move({InputSwitchPositionKuvo});
    settle();
    runtime_test::run_in_thread([] {
        desktop_pin_current_app(g_desktop, false);
        return 0;
    });
    // The desktop still holds Apps: moving back there is no change to it.
    move({InputSwitchPositionApps});
    settle();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(running(), "Settings menu");
}

TEST_F(DesktopTest, AnApplicationWithoutASignalHandlerIsAskedTwiceAndKeepsRunning) {
    EXPECT_TRUE(replace("deaf", nullptr));
    ASSERT_TRUE(wait_for("start deaf -"));
    settle();
    desktop_test::clear_events();
    g_log->clear();
    EXPECT_TRUE(replace("kuvo", nullptr));
    settle();
    EXPECT_EQ(log_count("no signal handler installed"), 2u);
    EXPECT_EQ(running(), "Deaf");
    // When it ends by itself, the pending request starts.
    desktop_test::g_deaf_may_end = true;
    ASSERT_TRUE(wait_for("start kuvo -"));
}


// A caller restoring its application at boot, in each order against the switch's first report.
// Each boot needs a desktop of its own: it runs in a process of its own, started afresh.
enum class CallerAsks {
    BeforeTheFirstReport,
    AsTheFirstReportArrives,
    WhileTheFirstReportSettles,
    AfterTheDefaultStarted,
    WhilePowerOnRefusesTheStop,
};

struct BootOrder {
    const char* name;
    CallerAsks when;
    // Any of these, whole and in order; a second one where the test thread may lose the race.
    std::vector<std::vector<std::string>> outcomes;
};

void PrintTo(const BootOrder& order, std::ostream* out) {
    *out << order.name;
}

const std::vector<std::string> kKept = {"start power_on -", "stop power_on", "start kuvo timer"};
const std::vector<std::string> kReplacedDefault = {"start power_on -", "stop power_on", "start kuvo -",
                                                   "signal1 kuvo",     "stop kuvo",     "start kuvo timer"};

const BootOrder kBootOrders[] = {
    {"CallerStartedBeforeTheFirstReport", CallerAsks::BeforeTheFirstReport, {kKept}},
    // The caller's start spans the desktop's handling of the first report.
    {"CallerAskedAsTheFirstReportArrives", CallerAsks::AsTheFirstReportArrives, {kKept}},
    // The switch settles for 100 ms: a test thread held up longer asks after the default.
    {"CallerAskedWhileTheFirstReportSettles", CallerAsks::WhileTheFirstReportSettles, {kKept, kReplacedDefault}},
    // Once the default has started, a caller replaces it as any other application.
    {"CallerAskedAfterTheDefaultStarted", CallerAsks::AfterTheDefaultStarted, {kReplacedDefault}},
    // Its request stays pending after two refused stops: the first report must try it again.
    {"CallerAskedWhilePowerOnRefusesTheStop", CallerAsks::WhilePowerOnRefusesTheStop, {kKept}},
};

class DesktopBootTest : public DesktopTest, public ::testing::WithParamInterface<BootOrder> {
protected:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

    static void arrange(CallerAsks when) {
        if (when == CallerAsks::WhilePowerOnRefusesTheStop) {
            replace("kuvo", "timer");
            wait_until([] { return log_count("no signal handler installed") == 2; });
            desktop_test::g_hold_signal_handler = false;
            wait_for("start power_on -");
            move({InputSwitchPositionKuvo});
            return;
        }
        wait_for("start power_on -");
        switch (when) {
        case CallerAsks::BeforeTheFirstReport:
            replace("kuvo", "timer");
            wait_for("start kuvo timer");
            move({InputSwitchPositionKuvo});
            break;
        case CallerAsks::AsTheFirstReportArrives:
            replace("kuvo", "timer");
            move({InputSwitchPositionKuvo});
            break;
        case CallerAsks::WhileTheFirstReportSettles:
            move({InputSwitchPositionKuvo});
            wait_until([] { return log_count("Switch position updated") > 0; });
            replace("kuvo", "timer");
            break;
        case CallerAsks::AfterTheDefaultStarted:
            move({InputSwitchPositionKuvo});
            wait_for("start kuvo -");
            replace("kuvo", "timer");
            break;
        case CallerAsks::WhilePowerOnRefusesTheStop:
            break;
        }
    }

    // Both outcomes end with the caller's application: a default started after it comes later.
    static bool settled() {
        const std::vector<std::string> all = events();
        return seen("start kuvo timer") &&
               (log_count("Keeping a caller's application") > 0 || (seen("start kuvo -") && all.back() == "start kuvo timer"));
    }
};

TEST_P(DesktopBootTest, TheSwitchsFirstDefaultNeverReplacesTheCallersApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BootOrder& order = GetParam();
    EXPECT_EXIT(
        {
            desktop_test::g_hold_signal_handler = order.when == CallerAsks::WhilePowerOnRefusesTheStop;
            start_services();
            arrange(order.when);
            // Only a bound where the late caller replaced the default still pending: nothing marks that.
            wait_until(settled);
            std::string fault;
            const std::vector<std::string> all = events();
            if (std::find(order.outcomes.begin(), order.outcomes.end(), all) == order.outcomes.end()) {
                fault += " events:";
                for (const std::string& event : all) {
                    fault += " [" + event + "]";
                }
            }
            if (!wait_until([] { return !overlay().first; })) {
                fault += " the fade stays";
            }
            std::fprintf(stderr, "%s\n", fault.empty() ? "boot settled" : fault.c_str());
            std::fflush(stderr);
            // The services never end: leave without running the process's destructors under them.
            _exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("boot settled"), ::testing::Not(::testing::HasSubstr("Sanitizer"))));
}

INSTANTIATE_TEST_SUITE_P(Orders, DesktopBootTest, ::testing::ValuesIn(kBootOrders),
                         [](const ::testing::TestParamInfo<BootOrder>& info) { return std::string(info.param.name); });

} // namespace
