// "Ble settings" on the GUI service over stand-ins of the Bluetooth LE, device-name, status-light
// and brightness services, with a recorder in place of the desktop: pairing mode and what leaving
// it undoes, a phone that connects, forgetting (cancelled, done, refused), and a service that does
// not start.

#include "ble_settings.h"

#include "app_gui_harness.h"
#include "ble_model.h"
#include "runtime_fixture.h"

#include <ble.h>
#include <brightness_control.h>
#include <desktop.h>
#include <device_name.h>
#include <settings_app_descriptor.h>
#include <status_lights.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using runtime_test::wait_until;

namespace {

// Runs the settings application on a real GUI harness while the services it calls are replaced by
// functions that write a line to a shared log. A test sets the status and the answers, opens the
// application, drives it with keys, published statuses or advanced ticks, and then compares screen
// texts and the log. The log keeps the order of calls, so whole-list comparisons also check the
// sequence of starting and undoing. The settings are globals shared by the tests, so they are
// reset before each one, and the application thread is stopped after it.
app_gui_harness::CallLog g_log;
VexoPubSub* g_ble_pubsub;
VexoPubSub* g_name_pubsub;
// Atomic because the test changes it while the application's thread may be reading it through
// ble_get_state().
std::atomic<BleServiceStatus> g_status{BleServiceStatusReady};
std::atomic<bool> g_start_answers{true};
std::atomic<bool> g_forget_answers{true};
void note(const std::string& line) {
    g_log.note(line);
}

} // namespace

extern "C" {

bool ble_get_state(Ble*, BleState* out) {
    *out = BleState{g_status, ""};
    return true;
}

bool ble_start(Ble*) {
    note("ble start");
    return g_start_answers;
}

bool ble_stop(Ble*) {
    note("ble stop");
    return true;
}

bool ble_forget(Ble*) {
    note("ble forget");
    return g_forget_answers;
}

VexoPubSub* ble_get_pubsub(Ble*) {
    return g_ble_pubsub;
}

void device_name_get(DeviceName*, VexoString* name) {
    vexo_string_set_str(name, "Desk-7F2A");
}

VexoPubSub* device_name_get_pubsub(DeviceName*) {
    return g_name_pubsub;
}

// The preset's number and red, green and blue go into the line; alpha does not, so these tests
// cannot notice a change in it.
StatusLightsStatus status_lights_run_preset(StatusLights*, StatusLightsPreset preset, Color color) {
    note("lights " + std::to_string(preset) + " " + std::to_string(color.r) + "," + std::to_string(color.g) + "," +
         std::to_string(color.b));
    return StatusLightsStatusOk;
}

void brightness_control_set_brightness_override(BrightnessControl*, BrightnessControlModule module, int brightness) {
    note("override " + std::to_string(module) + " " + std::to_string(brightness));
}

void brightness_control_reset_brightness_override(BrightnessControl*, BrightnessControlModule module) {
    note("override " + std::to_string(module) + " off");
}

// Records the request and reports success without ending the caller. The application therefore
// runs on until stop() signals it, and what it does on exit is logged after the menu line.
bool desktop_replace_current_app(Desktop*, const char* name, const char* args) {
    note(app_gui_harness::desktop_call(name, args));
    return true;
}

} // extern "C"

namespace {

namespace h = app_gui_harness;

const std::string kBlink = "lights " + std::to_string(StatusLightsPresetBlink) + " 0,0,255";
const std::string kOff = "lights " + std::to_string(StatusLightsPresetOff) + " 0,0,0";
const std::string kOverride = "override " + std::to_string(BrightnessControlModuleStatusLights) + " 100";
const std::string kOverrideOff = "override " + std::to_string(BrightnessControlModuleStatusLights) + " off";
const std::string kToMenu = "desktop settings_menu ble_settings";

std::vector<std::string> log_lines() {
    return g_log.lines();
}

bool logged(const std::string& line) {
    return g_log.logged(line);
}

size_t count(const std::string& line) {
    return g_log.count(line);
}

using h::shows;

// Acts as the service changing state: the stored status is set before the event goes out, so a
// subscriber that asks ble_get_state() while handling it gets the same answer.
void publish(BleServiceStatus status) {
    g_status = status;
    runtime_test::run_in_thread([status] {
        const BleState state{status, ""};
        vexo_pubsub_publish(g_ble_pubsub, &state);
        return 0;
    });
}

class BleSettingsAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        h::start({"/ext/apps_assets/settings/images/settings_back_7x7.image",
                  "/ext/apps_assets/ble_settings/images/ble_back_white_11x11.image",
                  "/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim",
                  "/ext/apps_assets/settings/images/checkmark_front_8x6.image",
                  "/ext/apps_assets/settings/images/checkmark_back_12x10.image"});
        runtime_test::run_in_thread([] {
            g_ble_pubsub = vexo_pubsub_alloc();
            g_name_pubsub = vexo_pubsub_alloc();
            return 0;
        });
        h::create_records({RECORD_BLE, RECORD_DEVICE_NAME, RECORD_STATUS_LIGHTS, RECORD_BRIGHTNESS_CONTROL, RECORD_DESKTOP});
    }

    // Globals outlive a test: without this, the refused start of one test would make the next
    // one's pairing mode fail, and its old log lines would satisfy logged() at once.
    void SetUp() override {
        g_log.clear();
        g_status = BleServiceStatusReady;
        g_start_answers = true;
        g_forget_answers = true;
    }

    void TearDown() override { stop(); }

    // What the desktop does to the application it replaces.
    void stop() {
        // Makes a second call harmless, which matters because some tests stop the application
        // themselves and TearDown() runs again afterwards.
        if (thread_ != nullptr) {
            // The exit signal has to come before the wait, and the join before the free. Once the
            // thread is gone, both displays must hold no widgets of the application.
            EXPECT_TRUE(vexo_thread_signal(thread_, VexoSignalExit, nullptr));
            EXPECT_TRUE(h::wait_stopped(thread_));
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            thread_ = nullptr;
            EXPECT_TRUE(h::main_classes(GuiDisplayIdFront).empty()) << "the application left something behind";
            EXPECT_TRUE(h::main_classes(GuiDisplayIdBack).empty());
        }
    }

    void open() {
        thread_ = h::start_app("Ble settings", "ble_settings", ble_settings_entry, nullptr);
    }

    VexoThread* thread_ = nullptr;
};

TEST_F(BleSettingsAppTest, PairingModeAdvertisesBlinksAndLeavesNothingOnAfterBack) {
    open();
    ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdBack, "Desk-7F2A"); }));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Pairing mode..."));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Device name: "));
    EXPECT_TRUE(wait_until([] { return logged(kBlink); }));
    // The blink is the last of the three lines, so after waiting for it the whole list can be
    // compared without a race.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"ble start", kOverride, kBlink}));
    // The service's own answer to the start: still pairing mode.
    publish(BleServiceStatusAdvertising);
    // Ok does nothing in pairing mode: the text stays and, as the full list below shows, no call
    // is made.
    h::offer(InputKeyOk, InputTypeShort);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Pairing mode..."));

    EXPECT_FALSE(h::offer(InputKeyBack, InputTypeShort));
    ASSERT_TRUE(wait_until([] { return logged(kToMenu); }));
    // On Back the application undoes everything before it asks for the menu, so the menu line
    // comes last.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"ble start", kOverride, kBlink, "ble stop", kOff, kOverrideOff,
                                                     kToMenu}));
}

// Nobody pairs: after five minutes (the tick driven through them) pairing mode ends as Back
// would end it, although the service had answered the start with Advertising meanwhile.
TEST_F(BleSettingsAppTest, PairingModeEndsAfterFiveMinutesWithoutAPhone) {
    open();
    ASSERT_TRUE(wait_until([] { return logged(kBlink); }));
    publish(BleServiceStatusAdvertising);
    // Stops 1000 ms short of the limit, and the short delay gives a timer that is due too early
    // the chance to fire. The next 2000 ms step then lands about 1000 ms past the limit.
    kernel_advance_ticks(BLE_MODEL_PAIRING_MS - 1000);
    vexo_delay_ms(200);
    EXPECT_FALSE(logged(kToMenu)) << "a second before the limit";
    kernel_advance_ticks(2000);
    ASSERT_TRUE(wait_until([] { return logged(kToMenu); }));
    // The menu replaces the application, whose leaving stops what pairing mode started.
    stop();
    // Unlike after Back, the menu line comes before the undoing: at the timeout the application
    // first asks for the menu, and cleans up when stop() makes it exit.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"ble start", kOverride, kBlink, kToMenu, "ble stop", kOff,
                                                     kOverrideOff}));
}

TEST_F(BleSettingsAppTest, APhoneThatConnectsIsShownThenTheMenuComesBackWithTheLinkKept) {
    open();
    ASSERT_TRUE(wait_until([] { return logged(kBlink); }));
    publish(BleServiceStatusConnected);
    ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Connected"); }));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Connected"));
    // Connecting ends the pairing lights and their brightness override, but the menu must not be
    // asked for yet, or the message would hardly be seen.
    EXPECT_TRUE(logged(kOff) && logged(kOverrideOff));
    EXPECT_EQ(count(kToMenu), 0u);
    // 15 s is a generous upper bound for a slow run, not the expected time.
    EXPECT_TRUE(wait_until([] { return logged(kToMenu); }, 15000)) << "the menu after 3 s";
    EXPECT_EQ(count("ble stop"), 0u) << "the connection stays up";
}

TEST_F(BleSettingsAppTest, ForgettingIsConfirmedCancelledOrRefused) {
    struct Case {
        const char* name;
        bool cancel_first;
        bool forget_answers;
        std::vector<std::string> after;
    };
    // An accepted forget is followed by stopping the service; a refused one goes to the menu
    // without a stop. Cancelling adds no line, so the first list looks as if the device had been
    // forgotten straight away.
    const Case cases[] = {
        {"cancel, then forget", true, true, {"ble forget", "ble stop", kToMenu}},
        {"refused: the pairing stays", false, false, {"ble forget", kToMenu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp() once per test, not per case, so the loop does it by hand.
        // The status and the answer are set after it, because it resets both, and before open(),
        // so the application starts with them.
        SetUp();
        g_status = BleServiceStatusConnected;
        g_forget_answers = c.forget_answers;
        open();
        ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Forget device"); }));
        EXPECT_FALSE(logged("ble start")) << "a paired device is not advertised for";
        h::offer(InputKeyOk, InputTypeShort);
        ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Forget device?"); }));
        if (c.cancel_first) {
            // Up moves the choice off the confirming entry, so this Ok cancels, whereas Ok alone
            // confirms further down.
            h::offer(InputKeyUp, InputTypeShort);
            h::offer(InputKeyOk, InputTypeShort);
            ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Forget device"); }));
            EXPECT_FALSE(logged("ble forget"));
            h::offer(InputKeyOk, InputTypeShort);
            ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Forget device?"); }));
        }
        h::offer(InputKeyOk, InputTypeShort);
        ASSERT_TRUE(wait_until([] { return logged(kToMenu); }));
        // Compared while the application is still running, so nothing it may log on exit gets into
        // the list.
        EXPECT_EQ(log_lines(), c.after);
        // Closes this case's application before the next open() overwrites thread_.
        TearDown();
    }
}

TEST_F(BleSettingsAppTest, AStartTheServiceRefusesGoesBackToTheMenu) {
    g_start_answers = false;
    open();
    ASSERT_TRUE(wait_until([] { return logged(kToMenu); }));
    // With the start refused there is nothing to undo, so the list has no stop and no lights-off
    // line either.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"ble start", kToMenu})) << "no lights, no override";
}

// Given a descriptor, the entry point fills in the title and icons and returns, so no application
// is opened here. The status is set without publishing, which means the entry has to query it.
TEST_F(BleSettingsAppTest, TheMenuIconsFollowTheStatus) {
    struct Case {
        BleServiceStatus status;
        const char* front;
        const char* back;
    };
    // Front and back icons do not change together: Advertising has its own front icon but shares
    // the back one with Ready and Error, which look the same on both displays.
    const Case cases[] = {
        {BleServiceStatusAdvertising, "ble_front_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusConnectable, "ble_front_paired_8x8.image", "ble_back_pairing_11x11.image"},
        {BleServiceStatusConnected, "ble_front_checkmark_8x8.image", "ble_back_paired_11x11.image"},
        {BleServiceStatusReady, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
        {BleServiceStatusError, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
    };
    for (const Case& c : cases) {
        g_status = c.status;
        runtime_test::run_in_thread([&c] {
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            ble_settings_entry(descriptor);
            const std::string dir = "/ext/apps_assets/ble_settings/images/";
            EXPECT_EQ(vexo_string_get_cstr(descriptor->front_title), std::string("Bluetooth"));
            EXPECT_EQ(vexo_string_get_cstr(descriptor->front_icon), dir + c.front) << int(c.status);
            EXPECT_EQ(vexo_string_get_cstr(descriptor->back_icon), dir + c.back) << int(c.status);
            settings_app_descriptor_free(descriptor);
            return 0;
        });
    }
}

} // namespace
