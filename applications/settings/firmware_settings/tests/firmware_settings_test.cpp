// Firmware settings over stand-ins of the updater (check state, answers, settings) and the power
// service (USB, news) that the test drives: checks that find nothing, find an update or keep
// failing; the offer and its install; the wait for 40 %; the settings with and without the debug
// flag; the menu's "New".

#include "firmware_settings.h"
#include "firmware_settings_private.h"

#include "settings_apps_testing.h"

#include <power.h>
#include <settings_app_descriptor.h>
#include <updater.h>
#include <vexo_hal_nvm.h>

#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

namespace {

// How the stand-in's check ends: left to the test, or a failure after a network-like pause.
enum class CheckPlan { ByTest, FailAfterPause };

std::atomic<CheckPlan> g_plan{CheckPlan::ByTest};
std::atomic<UpdaterStatus> g_session{UpdaterStatusOk};
std::atomic<UpdaterStatus> g_allowance{UpdaterStatusBatteryLow};
std::atomic<bool> g_usb{false};
// Created once by SetUpTestSuite and kept for the tests that follow, so a value left in the check
// state has to be reset by hand.
VexoState* g_check_state = nullptr;
VexoPubSub* g_power_pubsub = nullptr;
UpdaterSettingsV1 g_settings;
std::mutex g_settings_mutex;
int g_updater;
int g_power;

// What the application asked of the updater, in order. Tests compare it whole to prove also that
// nothing else was called.
t::CallLog g_calls;

std::vector<std::string> calls() {
    return g_calls.all();
}

// Setting the state is what notifies the application's subscription, so with a stop event this
// plays the end of a check.
void set_check(UpdaterCheckResult result, UpdaterCheckEvent event) {
    const UpdaterCheckState state{result, event};
    vexo_state_set(g_check_state, &state);
}

} // namespace

extern "C" {

VexoState* updater_get_check_state(Updater* updater) {
    (void)updater;
    return g_check_state;
}

// Leaves the state at "start" for the test to end with finish_check, or plays a whole failing
// check in the caller's thread. In that case the failure is posted before the call returns, and
// the application handles it afterwards as an ordinary event.
UpdaterStatus updater_check_for_update(Updater* updater) {
    (void)updater;
    g_calls.add("check");
    set_check(UpdaterCheckResultNone, UpdaterCheckEventStart);
    if (g_plan == CheckPlan::FailAfterPause) {
        // The pause sets the pace of the retries: with 200 ms each, about 50 checks at most fit
        // into the ten seconds.
        vexo_delay_ms(200);
        set_check(UpdaterCheckResultFailure, UpdaterCheckEventStop);
    }
    return UpdaterStatusOk;
}

// Gives the same update whatever the check state says. The version reappears on the back dialog,
// the URL and hash in the logged install call. The info's other pointers are null here and are
// left alone.
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    (void)updater;
    vexo_string_set_str(info->version, "2.0.0");
    vexo_string_set_str(info->url, "http://127.0.0.1:8080/bundle.tar");
    vexo_string_set_str(info->sha256, "ab12");
}

void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings) {
    (void)updater;
    std::lock_guard guard(g_settings_mutex);
    *settings = g_settings;
}

bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings) {
    (void)updater;
    std::lock_guard guard(g_settings_mutex);
    // Stored before it is logged, so a test that sees the log entry knows that the save has
    // happened.
    g_settings = *settings;
    g_calls.add(std::string("set autoupdate ") + (settings->autoupdate_enabled ? "on" : "off") + " channel " +
                settings->check_channel_id);
    return true;
}

// Logged even when the answer is a refusal: a "session" without an "install" after it shows that
// the application respected the answer.
UpdaterStatus updater_session_start(Updater* updater) {
    (void)updater;
    g_calls.add("session");
    return g_session;
}

void updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    (void)updater;
    // Nothing is installed, so the dialog stays on screen and a test can go on using it.
    g_calls.add(std::string("install ") + url + " " + sha256);
}

// Kept apart from the session's answer, so a test can let the charge rise without any install
// being allowed.
UpdaterStatus updater_get_allowance_status(Updater* updater) {
    (void)updater;
    return g_allowance;
}

const char* updater_get_active_version(void) {
    return "1.2.3";
}

const char* updater_get_status_string(UpdaterStatus status) {
    return status == UpdaterStatusEngaged ? "Operation already in progress" : "Unknown error";
}

VexoPubSub* power_get_pubsub(Power* power) {
    (void)power;
    return g_power_pubsub;
}

// Asked anew each time the low battery views are built, so g_usb has to change before the USB news
// is published.
bool power_is_usb_connected(Power* power) {
    (void)power;
    return g_usb;
}

} // extern "C"

namespace {

void set_debug(bool on) {
    runtime_test::run_in_thread([on] {
        on ? vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug) : vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
        return 0;
    });
}

class FirmwareSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The assets the scenes name by path; a scene that takes a new image or animation needs
        // its path added here.
        t::start({"/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
                  "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
                  "/ext/apps_assets/shared/images/checkmark_front_8x8.image",
                  "/ext/apps_assets/shared/images/checkmark_back_11x11.image",
                  "/ext/apps_assets/shared/images/error_front_8x8.image",
                  "/ext/apps_assets/shared/images/error_back_11x11.image",
                  "/ext/apps_assets/shared/images/error_back_11x11.bin",
                  "/ext/apps_assets/firmware_settings/images/low_battery_front_8x8.bin",
                  "/ext/apps_assets/firmware_settings/images/charging_battery_front_8x8.bin"});
        // The suite may be set up again in the same process, for instance when the tests are
        // repeated; the records must not be created twice.
        if (g_check_state == nullptr) {
            g_check_state = vexo_state_alloc(sizeof(UpdaterCheckState));
            g_power_pubsub = vexo_pubsub_alloc();
            vexo_record_create(RECORD_UPDATER, &g_updater);
            vexo_record_create(POWER_RECORD, &g_power);
        }
    }

    void SetUp() override {
        g_calls.clear();
        t::clear_desktop_requests();
        g_plan = CheckPlan::ByTest;
        g_session = UpdaterStatusOk;
        g_allowance = UpdaterStatusBatteryLow;
        g_usb = false;
        reset_settings();
        runtime_test::run_in_thread([] {
            // Clears the end of an earlier test's check. With a found update left in the state,
            // the application would open on the dialog instead of the menu.
            set_check(UpdaterCheckResultNone, UpdaterCheckEventNone);
            return 0;
        });
        set_debug(false);
    }

    static void reset_settings() {
        std::lock_guard guard(g_settings_mutex);
        // Known starting values: automatic update on, channel "release". The saves expected in the
        // settings test are counted from here.
        g_settings = UpdaterSettingsV1{};
        std::strcpy(g_settings.check_channel_id, "release");
        g_settings.autoupdate_enabled = true;
    }

    // Ends the check the application is waiting for. Call it after check_for_update, since a
    // result set earlier is not taken for the new check.
    static void finish_check(UpdaterCheckResult result) {
        runtime_test::run_in_thread([result] {
            set_check(result, UpdaterCheckEventStop);
            return 0;
        });
    }

    static void power_event(PowerEventType type) {
        runtime_test::run_in_thread([type] {
            // The message carries just its type, because the application asks for the USB
            // connection and the allowance itself. Set g_usb or g_allowance first, then publish.
            const PowerEvent event{static_cast<uint8_t>(type)};
            vexo_pubsub_publish(g_power_pubsub, &event);
            return 0;
        });
    }

    // From the main menu's first item into the check.
    static void check_for_update() {
        // Waits for the menu before pressing, as the application starts in a thread of its own and
        // an early key could miss it. The helper returns void because ASSERT_TRUE demands it.
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }));
        t::press(InputKeyOk);
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Checking..."); }));
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Checking for update..."));
    }

    // The title alone would not show that the update's details were fetched; the version on the
    // back comes from updater_get_check_info.
    static bool shows_dialog() {
        return t::shows(GuiDisplayIdFront, "Update available") && t::shows(GuiDisplayIdBack, "2.0.0");
    }
};

// Index 0 stands both for "development" and for an id that matches no channel.
TEST(FirmwareSettingsChannel, ShownChannelOfAnUpdaterChannelId) {
    const struct {
        const char* id;
        uint32_t index;
    } cases[] = {
        {"development", 0}, {"release-candidate", 1}, {"release", 2},
        {"beta", 0},        {"", 0},                  {"release2", 0}, // only the whole id counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firmware_settings_channel_index(c.id), c.index) << c.id;
    }
}

TEST_F(FirmwareSettingsTest, MenuShowsNewOnlyWhileACheckFoundAnUpdate) {
    const struct {
        UpdaterCheckResult result;
        const char* extra;
    } cases[] = {{UpdaterCheckResultAvailable, "New"},
                 {UpdaterCheckResultNotAvailable, ""},
                 {UpdaterCheckResultFailure, ""},
                 {UpdaterCheckResultNone, ""}};
    for (const auto& c : cases) {
        std::string extra;
        // With a descriptor the entry fills it in and returns, so no application has to run. The
        // text is copied out before the descriptor is freed and compared once the thread has
        // ended.
        runtime_test::run_in_thread([&] {
            set_check(c.result, UpdaterCheckEventStop);
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            firmware_settings_entry(descriptor);
            extra = vexo_string_get_cstr(descriptor->menu_extra);
            EXPECT_STREQ(vexo_string_get_cstr(descriptor->front_title), "Firmware");
            settings_app_descriptor_free(descriptor);
            return 0;
        });
        EXPECT_EQ(extra, c.extra) << c.result;
    }
}

TEST_F(FirmwareSettingsTest, UpToDateShowsTheRunningVersionThenTheMenu) {
    t::RunningApp app("firmware_settings", firmware_settings_entry);
    check_for_update();
    finish_check(UpdaterCheckResultNotAvailable);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Up to date"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Firmware is up to date"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Current version 1.2.3"));
    // Taken when the test notices the text, a little after the 3000 ms timer started; the lower
    // bound of 2500 ms below leaves 500 ms for that delay.
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(2500));
    // A single check: "not available" is an answer and is not retried.
    EXPECT_EQ(calls(), std::vector<std::string>{"check"});
    ASSERT_TRUE(app.stop());
}

TEST_F(FirmwareSettingsTest, AnEarlierCheckResultIsNotTakenForThisOne) {
    // Left behind before the application starts, like the result of a check the updater made on
    // its own.
    runtime_test::run_in_thread([] {
        set_check(UpdaterCheckResultNotAvailable, UpdaterCheckEventStop);
        return 0;
    });
    t::RunningApp app("firmware_settings", firmware_settings_entry);
    check_for_update();
    runtime_test::run_in_thread([] {
        // Time enough for a wrongly delivered old result to replace the "Checking..." text.
        vexo_delay_ms(300);
        return 0;
    });
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Checking...")) << "the check has not ended yet";
    // Stops with the subscription still in place, so this also covers leaving the check scene
    // before any result.
    ASSERT_TRUE(app.stop()) << "leaves while checking";
}

TEST_F(FirmwareSettingsTest, AFailingCheckIsRetriedForTenSecondsThenReported) {
    g_plan = CheckPlan::FailAfterPause;
    t::RunningApp app("firmware_settings", firmware_settings_entry);
    // Started before the key press, so the measured time includes the whole retry period; the
    // bound of 9500 ms leaves half a second below the ten.
    const auto started = std::chrono::steady_clock::now();
    check_for_update();
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Unable to check"); }, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9500));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Unable to check\nfor update"));
    // Around 50 checks would fit; asking for more than five proves the retries and still holds on
    // a slow machine.
    EXPECT_GT(calls().size(), 5u);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }, 10000));
    ASSERT_TRUE(app.stop());
}

TEST_F(FirmwareSettingsTest, AFoundUpdateIsOfferedAndInstalled) {
    t::RunningApp app("firmware_settings", firmware_settings_entry);
    check_for_update();
    finish_check(UpdaterCheckResultAvailable);
    ASSERT_TRUE(wait_until(shows_dialog));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Install"));
    t::press(InputKeyDown);
    t::press(InputKeyOk);
    // The install runs in the application's thread some time after the key, so the test waits for
    // the third call before comparing the list.
    ASSERT_TRUE(wait_until([] { return calls().size() == 3; }));
    EXPECT_EQ(calls(), (std::vector<std::string>{"check", "session", "install http://127.0.0.1:8080/bundle.tar ab12"}));
    // Cancel on a dialog the check opened: the main scene below it returns.
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }));
    ASSERT_TRUE(app.stop());
}

TEST_F(FirmwareSettingsTest, OpenedWithAFoundUpdateCancelLeadsToTheMenu) {
    runtime_test::run_in_thread([] {
        set_check(UpdaterCheckResultAvailable, UpdaterCheckEventStop);
        return 0;
    });
    t::RunningApp app("firmware_settings", firmware_settings_entry);
    ASSERT_TRUE(wait_until(shows_dialog));
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }));
    // Opening on a known update neither checks again nor starts a session, and Cancel does not
    // either.
    EXPECT_TRUE(calls().empty());
    // The menu is the last scene here, so Back leaves the application, seen as a request to the
    // desktop for the settings menu.
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
    EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu firmware_settings"});
    ASSERT_TRUE(app.stop());
}

TEST_F(FirmwareSettingsTest, BelowFortyPercentInstallWaitsForTheCharge) {
    // The session is refused for the charge, which opens the waiting scene; the allowance is
    // already "battery low" from SetUp and keeps it open.
    g_session = UpdaterStatusBatteryLow;
    runtime_test::run_in_thread([] {
        set_check(UpdaterCheckResultAvailable, UpdaterCheckEventStop);
        return 0;
    });
    t::RunningApp app("firmware_settings", firmware_settings_entry);
    ASSERT_TRUE(wait_until(shows_dialog));
    t::press(InputKeyDown);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Charge device up\nto 40% to update"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Charge your KUVO Bar"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "40% needed to\nstart update"));

    g_usb = true;
    power_event(PowerEventUsbConnectionStateUpdate);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Charging to 40%\nto start update..."); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Battery is charging..."));
    // The views were rebuilt, and the text for the unplugged device must not remain beside the new
    // one.
    EXPECT_FALSE(t::shows(GuiDisplayIdFront, "Charge device up"));

    power_event(PowerEventChargeAmountUpdate); // 39 %: still too low
    // The application may handle the first news only after this change. It then returns to the
    // dialog at once and the dialog ignores the second news, so the test ends the same way.
    g_allowance = UpdaterStatusOk;
    power_event(PowerEventChargeAmountUpdate);
    ASSERT_TRUE(wait_until(shows_dialog));
    // One session call, from the first Install: reaching the needed charge brings the offer back
    // but does not start the update.
    EXPECT_EQ(calls(), std::vector<std::string>{"session"});
    ASSERT_TRUE(app.stop());
}

TEST_F(FirmwareSettingsTest, SettingsSaveAutoUpdateAndWithTheDebugFlagTheChannel) {
    struct Case {
        bool debug;
        // After the menu's "Settings": the keys, and the save they make.
        std::vector<InputKey> keys;
        const char* saved;
    };
    // Without the flag the keys switch automatic update from on to off. With it they go to the
    // channel first and move it from "release", index 2, to "release-candidate", index 1, leaving
    // automatic update on.
    const Case cases[] = {
        {false, {InputKeyOk, InputKeyDown, InputKeyOk}, "set autoupdate off channel release"},
        {true, {InputKeyUp, InputKeyOk, InputKeyDown, InputKeyOk}, "set autoupdate on channel release-candidate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug ? "debug" : "no debug");
        g_calls.clear();
        // SetUp runs once for the test, not for each case. Without this the second case would
        // start with automatic update off, as the first one saved it.
        reset_settings();
        set_debug(c.debug);
        t::RunningApp app("firmware_settings", firmware_settings_entry);
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }));
        t::press(InputKeyUp);
        t::press(InputKeyOk);
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Auto-update"); }));
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, "SETTINGS"));
        // The channel row must be there with the debug flag and missing without it, on both
        // displays.
        EXPECT_EQ(t::shows(GuiDisplayIdFront, "Channel"), c.debug);
        EXPECT_EQ(t::shows(GuiDisplayIdBack, "Channel"), c.debug);
        if (c.debug) {
            EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Rel"));
        }
        for (InputKey key : c.keys) {
            t::press(key);
        }
        ASSERT_TRUE(wait_until([] { return !calls().empty(); }));
        // The first save is compared, so a key that saved something else on the way would be
        // noticed.
        EXPECT_EQ(calls().front(), c.saved);
        t::press(InputKeyBack);
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Check for update"); }));
        EXPECT_FALSE(t::shows(GuiDisplayIdBack, "SETTINGS"));
        ASSERT_TRUE(app.stop());
    }
    // The last case leaves the flag set, and it outlives this test; tests without this fixture
    // would otherwise run with it.
    set_debug(false);
}

} // namespace
