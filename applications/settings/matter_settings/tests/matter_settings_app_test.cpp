// "Smart home" on the GUI service over stand-ins of its services, defined here, with a recorder in
// place of the desktop: pairing asks for Wi-Fi the poller has seen up, so without Wi-Fi, and
// before the poller's first reading, the Wi-Fi application takes over.

#include "matter_settings.h"

#include "app_gui_harness.h"
#include "runtime_fixture.h"

#include <brightness_control.h>
#include <desktop.h>
#include <matter.h>
#include <power.h>
#include <status_lights.h>
#include <wifi.h>

#include <core/pubsub.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using runtime_test::wait_until;

namespace {

// Guards g_gate_open. The reading count and the Wi-Fi state are atomics instead, because the test
// writes them while the poller's thread may read them.
std::mutex g_mutex;
std::condition_variable g_gate_opened;
bool g_gate_open = true;
std::atomic<int> g_readings{0};
std::atomic<WifiState> g_wifi_state{WifiStateDisconnected};
VexoPubSub* g_matter_pubsub;
app_gui_harness::CallLog g_log;

void note(const std::string& line) {
    g_log.note(line);
}

// The flag changes under the mutex, so a reading that has just found the gate closed cannot miss
// the notification before it sleeps.
void set_gate(bool open) {
    {
        std::lock_guard guard(g_mutex);
        g_gate_open = open;
    }
    g_gate_opened.notify_all();
}

} // namespace

extern "C" {

// The poller's reading: held at the gate while a test keeps it closed.
WifiStatus wifi_get_info(Wifi*, WifiInfo* info) {
    // Counted before the gate, so a test can tell that a reading has begun even while it is held:
    // with the gate closed the count reaches 1 and stays there.
    ++g_readings;
    std::unique_lock lock(g_mutex);
    g_gate_opened.wait(lock, [] { return g_gate_open; });
    *info = WifiInfo{};
    info->state = g_wifi_state;
    return WifiStatusOk;
}

MatterStatus matter_enable_commissioning(Matter*, MatterCommissioningInfo* out) {
    note("commissioning opened");
    *out = MatterCommissioningInfo{};
    std::strcpy(out->qr_code, "MT:Y.K9042C00KA0648G00");
    std::strcpy(out->manual_code, "34970112332");
    out->window_duration_s = 900;
    return MatterStatusOk;
}

// Reports no fabrics, so the menu holds only "Pair device" and a single OK key chooses it.
MatterStatus matter_get_commissioned_fabrics(Matter*, MatterCommissionedFabrics* out) {
    *out = MatterCommissionedFabrics{};
    return MatterStatusOk;
}

MatterStatus matter_factory_reset(Matter*) {
    note("factory reset");
    return MatterStatusOk;
}

VexoPubSub* matter_get_pubsub(Matter*) {
    return g_matter_pubsub;
}

void power_reboot(Power*, PowerRebootMode) {
    note("reboot");
}

StatusLightsStatus status_lights_run_preset(StatusLights*, StatusLightsPreset, Color) {
    return StatusLightsStatusOk;
}

void brightness_control_set_brightness_override(BrightnessControl*, BrightnessControlModule, int) {}

void brightness_control_reset_brightness_override(BrightnessControl*, BrightnessControlModule) {}

// Only notes the call and switches nothing, so the application keeps running until TearDown tells
// it to exit.
bool desktop_replace_current_app(Desktop*, const char* name, const char* args) {
    note(app_gui_harness::desktop_call(name, args));
    return true;
}

} // extern "C"

namespace {

namespace h = app_gui_harness;

const std::string kToWifi = "desktop wifi_settings (none)";

bool logged(const std::string& line) {
    return g_log.logged(line);
}

class MatterSettingsAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        h::start({"/ext/apps_assets/settings/images/settings_back_7x7.image",
                  "/ext/apps_assets/matter_settings/images/matter_back_21x21.image",
                  "/ext/apps_assets/shared/fonts/kuvo_regular_9.font"});
        runtime_test::run_in_thread([] {
            g_matter_pubsub = vexo_pubsub_alloc();
            return 0;
        });
        h::create_records({RECORD_MATTER, RECORD_WIFI, RECORD_STATUS_LIGHTS, RECORD_BRIGHTNESS_CONTROL, RECORD_DESKTOP});
    }

    // A line left from an earlier case would otherwise satisfy the next one's wait.
    void SetUp() override { g_log.clear(); }

    // Ends the application if one was started, then checks that its windows are gone. The gate
    // opens first because a reading stuck there could keep the poller, and with it the
    // application, from ending. It also cleans up when an ASSERT leaves the test early, as thread_
    // is still set then.
    void TearDown() override {
        // A poller held at the gate ends once its reading returns.
        set_gate(true);
        if (thread_ != nullptr) {
            EXPECT_TRUE(vexo_thread_signal(thread_, VexoSignalExit, nullptr));
            EXPECT_TRUE(h::wait_stopped(thread_));
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            EXPECT_TRUE(h::main_classes(GuiDisplayIdFront).empty()) << "the application left something behind";
            EXPECT_TRUE(h::main_classes(GuiDisplayIdBack).empty());
        }
    }

    VexoThread* thread_ = nullptr;
};

// Runs the cases in one test and calls SetUp and TearDown by hand around each. The first case has
// Wi-Fi connected but its reading held, which shows that a link the poller has not yet seen counts
// as no Wi-Fi.
TEST_F(MatterSettingsAppTest, PairingNeedsWifiThePollerHasSeenUp) {
    struct Case {
        const char* name;
        bool first_reading_held;
        WifiState wifi;
        bool pairs;
    };
    const Case cases[] = {
        {"before the poller's first reading", true, WifiStateConnected, false},
        {"Wi-Fi down", false, WifiStateDisconnected, false},
        {"Wi-Fi up", false, WifiStateConnected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // State, gate and count are set before the application starts, so the first reading of its
        // new poller already meets this case's conditions.
        g_wifi_state = c.wifi;
        set_gate(!c.first_reading_held);
        g_readings = 0;
        thread_ = h::start_app("Matter settings", "matter_settings", matter_settings_entry, nullptr);
        ASSERT_TRUE(wait_until([] { return h::shows(GuiDisplayIdBack, "Pair device"); }));
        // The second reading begins only after the first was taken in.
        const int readings = c.first_reading_held ? 1 : 2;
        // With the gate closed a second reading can never begin, so that case waits for 1; the
        // others wait for 2 to be sure that the first result was used.
        ASSERT_TRUE(wait_until([readings] { return g_readings.load() >= readings; }));
        h::offer(InputKeyOk, InputTypeShort);
        // The positive line is awaited first and the other is checked afterwards. Checked at once,
        // its absence would prove nothing, because the key might not have been handled yet.
        if (c.pairs) {
            EXPECT_TRUE(wait_until([] { return logged("commissioning opened"); }));
            EXPECT_FALSE(logged(kToWifi));
        } else {
            EXPECT_TRUE(wait_until([] { return logged(kToWifi); }));
            EXPECT_FALSE(logged("commissioning opened"));
        }
        TearDown();
        // The framework calls TearDown once more after the test; a null thread keeps it from
        // signalling and freeing the same thread twice.
        thread_ = nullptr;
    }
}

} // namespace
