// System settings over stand-ins of the power service (USB state, figures, answers) and of the
// updater's session and the factory reset, which the test sets: shutting down with and without
// USB (and USB plugged in at the last moment), Cancel, restarting after its pause, the live
// figures, "Dev mode", Back, and a factory reset that waits for the session.

#include "system_settings.h"
#include "system_settings_private.h"

#include "settings_apps_testing.h"

#include <toolbox/update/factory_reset.h>
#include <power.h>
#include <updater.h>
#include <vexo_hal_nvm.h>

#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

namespace {

// Runs the real application against a power service, an updater and a factory reset whose answers
// are the globals below. A test sets those, starts the application, presses keys and waits for
// texts on the two displays. The functions replacing the services note their calls in g_calls, so
// a test can check what was asked and in which order. The application's thread and the test's
// thread both use this state, which is why it is atomic or guarded by a mutex. The fixture puts
// the answers back to their defaults before each test.
std::atomic<bool> g_usb{false};
std::atomic<uint8_t> g_charge{80};
VexoPubSub* g_pubsub = nullptr;
// Only the addresses of this and g_updater matter: they are published as the records' contents and
// are never read as numbers.
int g_power;
int g_updater;
std::atomic<UpdaterStatus> g_session{UpdaterStatusOk};
std::atomic<FactoryResetResult> g_reset_result{FactoryResetApplied};
std::mutex g_session_mutex;
// When each session was asked for, to measure the first delay and the interval between tries.
// Guarded by g_session_mutex, as the application adds to it while the test reads.
std::vector<std::chrono::steady_clock::time_point> g_session_asked;

t::CallLog g_calls;

void record(const std::string& call) {
    g_calls.add(call);
}

std::vector<std::string> calls() {
    return g_calls.all();
}

} // namespace

extern "C" {

VexoPubSub* power_get_pubsub(Power* power) {
    (void)power;
    return g_pubsub;
}

bool power_is_usb_connected(Power* power) {
    (void)power;
    return g_usb;
}

bool power_off(Power* power) {
    (void)power;
    // Follows g_usb as it stands at the call, so a test can plug USB in after the question
    // appeared and still get a refusal.
    record(g_usb ? "off refused" : "off");
    return !g_usb;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    (void)power;
    record("reboot " + std::to_string(mode));
}

void power_get_info(Power* power, PowerInfo* info) {
    (void)power;
    *info = PowerInfo{};
    // Only the charge and the battery voltage are filled in; 3900 is what the page shows as
    // "3.90V". The rest stays zero.
    info->charge = g_charge;
    info->voltage_battery = 3900.0f;
}

float power_get_temperature_battery_celsius(float percent) {
    return percent;
}

UpdaterStatus updater_session_start(Updater* updater) {
    (void)updater;
    {
        std::lock_guard guard(g_session_mutex);
        // The time is noted before the call is recorded, so a test that has seen "session" in the
        // log also finds its time.
        g_session_asked.push_back(std::chrono::steady_clock::now());
    }
    record("session");
    return g_session;
}

void updater_session_stop(Updater* updater) {
    (void)updater;
    record("session stop");
}

const char* updater_get_status_string(UpdaterStatus status) {
    return status == UpdaterStatusEngaged ? "Operation already in progress" : "Unknown error";
}

FactoryResetResult factory_reset_perform(Updater* updater, bool shipping_mode, VexoString* reason) {
    // Puts deviations into the recorded text: another updater than the record's adds " elsewhere",
    // shipping mode adds " shipping". A test that expects plain "factory reset" thereby checks
    // both arguments.
    record(std::string("factory reset") + (updater == reinterpret_cast<Updater*>(&g_updater) ? "" : " elsewhere") +
           (shipping_mode ? " shipping" : ""));
    vexo_string_set_str(reason, g_reset_result == FactoryResetRefused ? "Recovery update not found" : "Manifest invalid");
    return g_reset_result;
}

} // extern "C"

namespace {

class SystemSettingsTest : public ::testing::Test {
protected:
    // The null check keeps the topic and the records from being created again when the suite is
    // run repeatedly in one process.
    static void SetUpTestSuite() {
        t::start({"/ext/apps_assets/settings/images/warning_front_8x8.image",
                  "/ext/apps_assets/settings/images/error_back_11x11.image"});
        if (g_pubsub == nullptr) {
            g_pubsub = vexo_pubsub_alloc();
            vexo_record_create(POWER_RECORD, &g_power);
            vexo_record_create(RECORD_UPDATER, &g_updater);
        }
    }

    // Tests change these globals freely and don't restore them, so the defaults are set here: USB
    // unplugged, session granted, reset applied. g_charge is not among them; the test that depends
    // on it sets it itself.
    void SetUp() override {
        g_calls.clear();
        g_usb = false;
        g_session = UpdaterStatusOk;
        g_reset_result = FactoryResetApplied;
        std::lock_guard guard(g_session_mutex);
        g_session_asked.clear();
        t::clear_desktop_requests();
    }

    // The state changes before the event is published, because the unplug scene doesn't trust the
    // event and asks power_is_usb_connected again.
    static void usb(bool connected) {
        g_usb = connected;
        runtime_test::run_in_thread([] {
            const PowerEvent event{PowerEventUsbConnectionStateUpdate};
            vexo_pubsub_publish(g_pubsub, &event);
            return 0;
        });
    }

    // From the main menu into the power menu's "Shut down".
    static void choose_shut_down() {
        // Two presses of Ok are enough, as a fresh application selects the first item of both
        // menus. The texts waited for, "Debug" and "Restart device", each belong to one menu only,
        // so a key isn't pressed before its menu is there.
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Debug"); }));
        t::press(InputKeyOk);
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device"); }));
        t::press(InputKeyOk);
    }

    // From the main menu into the factory reset's question.
    static void choose_factory_reset() {
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Factory reset"); }));
        // Up moves the selection on: two presses go from item 1 to item 3, "Factory reset".
        t::press(InputKeyUp);
        t::press(InputKeyUp);
        t::press(InputKeyOk);
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Reset\ndevice?"); }));
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Reset the device? All user\ndata will be erased"));
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, "FACTORY RESET"));
    }

    static std::vector<std::chrono::steady_clock::time_point> session_asked() {
        std::lock_guard guard(g_session_mutex);
        return g_session_asked;
    }
};

// Checks the page without the application. The inputs cover rounding (24.56 becomes 24.6, 3712
// becomes 3.71), a negative current and both charging states.
TEST(SystemSettingsText, TheFiguresPage) {
    PowerInfo info{};
    info.charge = 39;
    info.is_charging = true;
    info.voltage_battery = 3712.0f;
    info.current_battery = -250;
    info.voltage_usb = 5020.0f;
    info.current_usb = 1500;
    EXPECT_EQ(system_settings_power_text(info, 24.56f),
              "#888888 Battery level:# 39%\n#888888 State:# Charging\n#888888 Battery volt:# 3.71V\n"
              "#888888 Battery curr:# -0.25A\n#888888 Battery temp:# 24.6C\n#888888 USB volt:# 5.02V\n"
              "#888888 USB current:# 1.50A\n");
    info.is_charging = false;
    EXPECT_NE(system_settings_power_text(info, 0.0f).find("State:# Discharging\n"), std::string::npos);
}

// Follows the longer way to shutting down: the unplug scene, an event that changes nothing, the
// real unplug and the confirmation that takes the scene's place.
TEST_F(SystemSettingsTest, WithUsbShutDownWaitsForTheUnplugThenConfirms) {
    g_usb = true;
    t::RunningApp app("system_settings", system_settings_entry);
    choose_shut_down();
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Unplug USB cable\nto continue"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Unplug USB cable\nto continue"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "SHUT DOWN"));
    // Publishes a change while the cable stays in. The scene has to look at the state and not take
    // the event itself for an unplug.
    usb(true);
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Unplug USB")) << "still plugged in";
    usb(false);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Shut down\ndevice??"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "Shut down device?"));
    // In these dialogs Down then Ok confirms, while Up then Ok cancels.
    t::press(InputKeyDown);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return !calls().empty(); }));
    // The single "off" also shows that nothing was asked of the power service before the
    // confirmation.
    EXPECT_EQ(calls(), std::vector<std::string>{"off"});
    ASSERT_TRUE(app.stop());
}

// Both ways out of the confirmation must end in the power menu with one location popped: "SHUT
// DOWN" gone and "POWER" still there. Leaving the two menus with Back then checks that the scenes
// below are intact.
TEST_F(SystemSettingsTest, CancelAndARefusedShutDownReturnToThePowerMenu) {
    t::RunningApp app("system_settings", system_settings_entry);
    choose_shut_down();
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Shut down\ndevice??"); }));
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device"); }));
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "SHUT DOWN")) << "Cancel pops the location";
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "POWER"));

    t::press(InputKeyOk); // "Shut down" is still selected
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Shut down\ndevice??"); }));
    // Set without publishing an event, as the confirmation scene doesn't listen for any. It learns
    // of the cable only from power_off returning false.
    g_usb = true; // plugged in while the question stands
    t::press(InputKeyDown);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device"); }));
    EXPECT_EQ(calls(), std::vector<std::string>{"off refused"});
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "SHUT DOWN"));

    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Debug"); }));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
    // Back in the main menu is not handled by the scene, so the application asks the desktop for
    // the settings menu and names itself in the request.
    EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu system_settings"});
    ASSERT_TRUE(app.stop());
}

TEST_F(SystemSettingsTest, RestartRebootsAfterItsPause) {
    t::RunningApp app("system_settings", system_settings_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Debug"); }));
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device"); }));
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device?"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "RESTART"));
    t::press(InputKeyDown);
    // Taken before the key press, so the measured time can only be longer than the pause and the
    // lower limit of 2500 ms holds on a slow machine.
    const auto chosen = std::chrono::steady_clock::now();
    t::press(InputKeyOk);
    // The reboot is the first call this way records, so a non-empty log means that the pause is
    // over.
    ASSERT_TRUE(wait_until([] { return !calls().empty(); }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - chosen, std::chrono::milliseconds(2500));
    EXPECT_EQ(calls(), std::vector<std::string>{"reboot " + std::to_string(PowerRebootNormal)});
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Restarting device..."));
    ASSERT_TRUE(app.stop());
}

TEST_F(SystemSettingsTest, TheFiguresFollowThePowerService) {
    g_charge = 80;
    t::RunningApp app("system_settings", system_settings_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Debug"); }));
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device"); }));
    // Two steps up from "Shut down" reach item 3, "Info".
    t::press(InputKeyUp);
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdBack, "Battery level:# 80%"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Battery volt:# 3.90V"));
    // No event announces the new charge. Only the page's own tick, every 500 ms, can bring 39% to
    // the display.
    g_charge = 39;
    EXPECT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Battery level:# 39%"); }, 5000));
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restart device"); }));
    g_charge = 40;
    runtime_test::run_in_thread([] {
        // Longer than two ticks of 500 ms, so a tick that had outlived the page would have run by
        // now.
        vexo_delay_ms(1200);
        return 0;
    });
    EXPECT_FALSE(t::shows(GuiDisplayIdFront, "Battery level")) << "the page's tick ended with it";
    ASSERT_TRUE(app.stop());
}

TEST_F(SystemSettingsTest, DevModeSetsAndClearsTheDebugFlagAtOnce) {
    // The flag is stored outside the application and survives it, so it is cleared before the
    // test, and again at the end for whatever runs next.
    runtime_test::run_in_thread([] {
        vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
        return 0;
    });
    t::RunningApp app("system_settings", system_settings_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Debug"); }));
    // One step up from "Power" selects item 2, "Debug".
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Dev mode"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Off"));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "DEBUG"));
    // Ok followed by Up turns the selector to "On". The flag is checked with a wait, because the
    // change travels from the GUI thread to the application's thread as an event.
    t::press(InputKeyOk);
    t::press(InputKeyUp);
    EXPECT_TRUE(wait_until([] { return vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug); }));
    t::press(InputKeyDown);
    EXPECT_TRUE(wait_until([] { return !vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug); }));
    // Leaves the mode on before going back, so that entering the scene again has to read it from
    // the flag: a list that always started at "Off" would fail below.
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    t::press(InputKeyBack);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Power"); }));
    // Ok without moving the selection: it opens "Debug" again only if the main menu remembered the
    // last choice.
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Dev mode"); })) << "Debug stayed selected";
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "On"));
    ASSERT_TRUE(app.stop());
    runtime_test::run_in_thread([] {
        vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
        return 0;
    });
}

// Cancels once, then confirms. The first round shows that cancelling asks nothing of the updater,
// as the log later holds only the three calls of the second round.
TEST_F(SystemSettingsTest, FactoryResetAfterCancelRunsOnceTheSessionIsGranted) {
    t::RunningApp app("system_settings", system_settings_entry);
    choose_factory_reset();
    t::press(InputKeyUp);
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return !t::shows(GuiDisplayIdFront, "Reset\ndevice?"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Factory reset"));
    EXPECT_FALSE(t::shows(GuiDisplayIdBack, "FACTORY RESET")) << "Cancel pops the location";

    t::press(InputKeyOk); // "Factory reset" is still selected
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Reset\ndevice?"); }));
    t::press(InputKeyDown);
    const auto chosen = std::chrono::steady_clock::now();
    t::press(InputKeyOk);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Restarting device..."); }));
    ASSERT_TRUE(wait_until([] { return calls().size() == 3; }, 20000));
    // The order is the point: the reset runs inside the session, and the session is closed even
    // though the reset was applied.
    EXPECT_EQ(calls(), (std::vector<std::string>{"session", "factory reset", "session stop"}));
    EXPECT_GE(session_asked().at(0) - chosen, std::chrono::milliseconds(2400)); // the loop's ticks, not the clock's
    // The reset has been applied but the process goes on here, so the scene stays up and Back has
    // to be swallowed.
    t::press(InputKeyBack);
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Restarting device...")) << "nothing takes it back";
    ASSERT_TRUE(app.stop());
}

// A reset that did not happen says why on both displays. Refused (the recovery update is not
// whole), Back returns to the main menu and the device is usable; failed after formatting, Back
// restarts the device.
TEST_F(SystemSettingsTest, AFactoryResetThatDidNotHappenShowsWhyAndBackMovesOn) {
    struct Case {
        FactoryResetResult result;
        const char* header;
        std::vector<std::string> calls;
    } cases[] = {
        {FactoryResetRefused, "Factory reset is not possible: Recovery update not found",
         {"session", "factory reset", "session stop"}},
        {FactoryResetFailed, "Factory reset failed: Manifest invalid",
         {"session", "factory reset", "session stop", "reboot 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // Both cases run within one test, so SetUp doesn't run between them and the log has to be
        // emptied here.
        g_calls.clear();
        g_reset_result = c.result;
        t::RunningApp app("system_settings", system_settings_entry);
        choose_factory_reset();
        t::press(InputKeyDown);
        t::press(InputKeyOk);
        ASSERT_TRUE(wait_until([&] { return t::shows(GuiDisplayIdFront, c.header); }, 20000));
        EXPECT_TRUE(t::shows(GuiDisplayIdBack, c.header));
        t::press(InputKeyBack);
        if (c.result == FactoryResetRefused) {
            ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "Factory reset"); }));
            EXPECT_FALSE(t::shows(GuiDisplayIdBack, "FACTORY RESET")) << "the location stays";
            EXPECT_FALSE(t::shows(GuiDisplayIdFront, c.header));
        }
        // Waits for the calls, as the reboot is made by the application's thread some time after
        // the key press. For the refused case the list must match without any reboot.
        EXPECT_TRUE(wait_until([&] { return calls() == c.calls; })) << ::testing::PrintToString(calls());
        ASSERT_TRUE(app.stop());
    }
}

// Another update holds the session (or the battery is low): the reset asks every 5 s, and the
// application still stops on the exit signal, without a reset.
TEST_F(SystemSettingsTest, FactoryResetWaitsForTheSessionAndStillStops) {
    g_session = UpdaterStatusEngaged;
    t::RunningApp app("system_settings", system_settings_entry);
    choose_factory_reset();
    t::press(InputKeyDown);
    t::press(InputKeyOk);
    // Two requests are needed to measure one interval. The limit leaves room for the first delay
    // of 2500 ms and the 5000 ms after it.
    ASSERT_TRUE(wait_until([] { return session_asked().size() >= 2; }, 20000));
    const auto asked = session_asked();
    // A little under the 5000 ms of the retry, to allow for the loop's ticks.
    EXPECT_GE(asked[1] - asked[0], std::chrono::milliseconds(4500));
    EXPECT_TRUE(t::shows(GuiDisplayIdFront, "Restarting device..."));
    const auto stopping = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.stop());
    // Less than the retry interval: an application that slept until its next try would take about
    // 5 seconds to stop and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(4000)) << "not after the next try";
    // Only requests may be in the log. A refused session must lead neither to a reset nor to a
    // "session stop", as there is nothing to close.
    for (const std::string& call : calls()) {
        EXPECT_EQ(call, "session");
    }
}

} // namespace
