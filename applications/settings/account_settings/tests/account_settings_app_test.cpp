// "Account settings" on the GUI service over stand-ins of the MQTT client and the Wi-Fi service,
// with a recorder in place of the desktop: opening linked and unlinking, a PIN and the link that
// follows, no answer, losing Wi-Fi, and a client that publishes a burst while the application
// waits for it (it must not hang, and the newest PIN must show).

#include "account_settings.h"

#include "app_gui_harness.h"
#include "runtime_fixture.h"

#include <desktop.h>
#include <mqtt.h>
#include <wifi.h>

#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using runtime_test::run_in_thread;
using runtime_test::wait_until;

namespace {

// Runs the application's real entry point against replacement C functions for the MQTT client,
// Wi-Fi and the desktop, which read and write the globals declared here. A case sets those
// globals, opens the application, offers key presses or publishes events, then polls the texts on
// the displays and the recorded calls. The pubsub and the Wi-Fi state are created once for the
// suite, before an application can ask for them. SetUp puts the other globals back to an unlinked
// client, and TearDown stops the application's thread so that the next case starts from empty
// displays.
app_gui_harness::CallLog g_log;
VexoPubSub* g_mqtt_pubsub;
VexoState* g_wifi_state;
std::atomic<MqttStatus> g_status{MqttStatusConnectedNotLinked};
std::atomic<bool> g_linked{false};
// Counted on entry, while g_pin_requests_done is counted on the way out: 1 against 0 means that a
// request is still inside mqtt_request_link_pin.
std::atomic<int> g_pin_requests{0};
std::atomic<int> g_pin_requests_done{0};
// Run by the client's stand-in inside a PIN request, as if the client's thread were busy with it
// while the application waits for the request.
std::function<void()> g_during_request;

void note(const std::string& line) {
    g_log.note(line);
}

} // namespace

extern "C" {

MqttStatus mqtt_get_status(Mqtt*) {
    return g_status;
}

bool mqtt_request_link_pin(Mqtt*) {
    g_pin_requests++;
    if (g_during_request) {
        // The hook runs on a thread with the client's name while the caller is still in this
        // function, so what it publishes arrives when the application cannot empty its own queue.
        run_in_thread([] {
            g_during_request();
            return 0;
        }, "MqttSrv");
    }
    g_pin_requests_done++;
    return true;
}

void mqtt_unlink(Mqtt*) {
    note("unlink");
}

void mqtt_get_session_info(Mqtt*, MqttSessionInfo* info) {
    // A caller that needs nothing but is_valid may leave email NULL.
    if (info->email != nullptr) {
        vexo_string_set_str(info->email, g_linked ? "jane@example.com" : "");
    }
    info->is_valid = g_linked;
}

VexoPubSub* mqtt_get_pubsub(Mqtt*) {
    return g_mqtt_pubsub;
}

VexoState* wifi_get_state(Wifi*) {
    return g_wifi_state;
}

WifiStatus wifi_get_info(Wifi*, WifiInfo* info) {
    vexo_state_get(g_wifi_state, info);
    return WifiStatusOk;
}

bool desktop_replace_current_app(Desktop*, const char* name, const char* args) {
    // The switch is recorded instead of carried out, and true tells the application that it was
    // accepted.
    note(app_gui_harness::desktop_call(name, args));
    return true;
}

} // extern "C"

namespace {

namespace h = app_gui_harness;

// Lines as app_gui_harness::desktop_call formats them, the target application first and then its
// arguments.
const std::string kToMenu = "desktop settings_menu account_settings";
const std::string kToWifi = "desktop wifi_settings (none)";

bool logged(const std::string& line) {
    return g_log.logged(line);
}

using h::shows;

bool shows_both(const std::string& text) {
    return shows(GuiDisplayIdFront, text) && shows(GuiDisplayIdBack, text);
}

// Publishes as the client's thread does.
void publish(MqttEvent event) {
    // The event is captured by reference, so run_in_thread has to finish the lambda before this
    // function returns.
    run_in_thread([&event] {
        vexo_pubsub_publish(g_mqtt_pubsub, &event);
        return 0;
    }, "MqttSrv");
}

MqttEvent status_event(MqttStatus status) {
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.status = status;
    return event;
}

MqttEvent pin_event(const char* pin) {
    MqttEvent event{};
    event.type = MqttEventTypeLinkPinReceived;
    // The event holds the caller's pointer, so the text must outlive the publishing; the cases
    // pass string literals. The expiry lies 600 s ahead, which keeps the countdown running for the
    // length of a case.
    event.link_pin.pin = pin;
    event.link_pin.expires_at = std::time(nullptr) + 600;
    return event;
}

void set_wifi(WifiState state) {
    run_in_thread([state] {
        WifiInfo info{};
        info.state = state;
        vexo_state_set(g_wifi_state, &info);
        return 0;
    });
}

class AccountSettingsAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        h::start({"/ext/apps_assets/settings/images/settings_back_7x7.image",
                  "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
                  "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
                  "/ext/apps_assets/shared/fonts/kuvo_bold_10.font",
                  "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image",
                  "/ext/apps_assets/account_settings/images/account_back_11x11.image"});
        run_in_thread([] {
            g_mqtt_pubsub = vexo_pubsub_alloc();
            g_wifi_state = vexo_state_alloc(sizeof(WifiInfo));
            return 0;
        });
        h::create_records({RECORD_MQTT, RECORD_WIFI, RECORD_DESKTOP});
    }

    // Resets what a case may have changed. NoAnswerOrNoWifiLeadsToTheWifiSettings also calls it by
    // hand between its two rounds.
    void SetUp() override {
        g_log.clear();
        g_status = MqttStatusConnectedNotLinked;
        g_linked = false;
        g_pin_requests = 0;
        g_pin_requests_done = 0;
        g_during_request = nullptr;
        set_wifi(WifiStateConnected);
    }

    void TearDown() override {
        // A request may still be under way when a case fails early.
        wait_until([] { return g_pin_requests_done == g_pin_requests; });
        // thread_ is NULL when the case never opened the application or has already torn it down,
        // so a second TearDown does nothing here.
        if (thread_ != nullptr) {
            // The thread is asked to exit and given 10 s to stop before it is joined and freed; a
            // hang thus shows up as a failed expectation before the join.
            EXPECT_TRUE(vexo_thread_signal(thread_, VexoSignalExit, nullptr));
            EXPECT_TRUE(h::wait_stopped(thread_, 10000));
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            thread_ = nullptr;
            EXPECT_TRUE(h::main_classes(GuiDisplayIdFront).empty()) << "the application left something behind";
        }
        g_during_request = nullptr;
    }

    void open() {
        thread_ = h::start_app("Account settings", "account_settings", account_settings_entry, nullptr);
    }

    VexoThread* thread_ = nullptr;
};

// Goes through the confirmation twice. The first OK falls on "Cancel" and must bring the account
// back without an unlink; the second time Down moves to the other option before OK.
TEST_F(AccountSettingsAppTest, LinkedOpensOnTheAccountAndUnlinkReturnsToTheMenu) {
    g_status = MqttStatusConnectedLinked;
    g_linked = true;
    open();
    ASSERT_TRUE(wait_until([] { return shows_both("j...@example.com"); }));
    h::offer(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Unlink account"); }));
    h::offer(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(wait_until([] { return shows_both("Unlink"); }));
    h::offer(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(wait_until([] { return !shows(GuiDisplayIdFront, "Unlink"); }));
    EXPECT_FALSE(logged("unlink")) << "\"Cancel\" is the preselected option";
    ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Unlink account"); }));
    h::offer(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(wait_until([] { return shows_both("Unlink"); }));
    h::offer(InputKeyDown, InputTypeShort);
    h::offer(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(wait_until([] { return logged(kToMenu); }));
    // Not waited for: the unlink must already be in the log when the switch to the menu appears
    // there.
    EXPECT_TRUE(logged("unlink"));
}

TEST_F(AccountSettingsAppTest, APinThenTheLinkShowsTheAccount) {
    open();
    ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Get pairing code"); }));
    h::offer(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(wait_until([] { return g_pin_requests == 1; }));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Enter this code on\naccount.korvane.example"));
    publish(pin_event("48213"));
    ASSERT_TRUE(wait_until([] { return shows_both("4821"); })) << "at most four characters";
    // LinkDone on its own leads to "Connecting..."; the account has to wait for the linked status
    // published afterwards.
    MqttEvent done{};
    done.type = MqttEventTypeLinkDone;
    publish(done);
    ASSERT_TRUE(wait_until([] { return shows_both("Connecting..."); }));
    // Both globals change before the event goes out, so an application that reads the session or
    // the status on receiving it finds the linked account.
    g_linked = true;
    g_status = MqttStatusConnectedLinked;
    publish(status_event(MqttStatusConnectedLinked));
    ASSERT_TRUE(wait_until([] { return shows_both("j...@example.com"); }));
    // Neither the end of the linking nor the status change may ask for a second PIN.
    EXPECT_EQ(g_pin_requests, 1);
}

TEST_F(AccountSettingsAppTest, NoAnswerOrNoWifiLeadsToTheWifiSettings) {
    struct Case {
        const char* name;
        bool lose_wifi;
    };
    for (const Case& c : {Case{"no PIN within 3 s", false}, Case{"Wi-Fi lost while waiting", true}}) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already called SetUp for the first round, where this repeats it; the
        // second round needs it after the TearDown below.
        SetUp();
        open();
        ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Get pairing code"); }));
        h::offer(InputKeyOk, InputTypeShort);
        ASSERT_TRUE(wait_until([] { return g_pin_requests == 1; }));
        // Losing Wi-Fi must lead to the Wi-Fi settings without a key press, whereas the missing
        // answer first shows "Cannot connect" and needs OK. The 15 s wait leaves ample room above
        // the 3 s in the case's name.
        if (c.lose_wifi) {
            set_wifi(WifiStateDisconnected);
        } else {
            ASSERT_TRUE(wait_until([] { return shows_both("Cannot connect"); }, 15000));
            h::offer(InputKeyOk, InputTypeShort);
        }
        // A failure here does not end the test, so the TearDown below still stops the application
        // and the next round still runs.
        EXPECT_TRUE(wait_until([] { return logged(kToWifi); }));
        TearDown();
    }
}

TEST_F(AccountSettingsAppTest, ABurstFromTheClientWhileTheApplicationWaitsForItNeitherHangsNorLosesThePin) {
    // Far more events than the application's queue holds, published while the application
    // thread is inside its PIN request.
    g_during_request = [] {
        // With the PIN in the middle there are 40 + 1 + 40 = 81 events: the PIN meets a queue that
        // is already crowded, and the later ones must not push it out.
        for (int i = 0; i < 40; i++) {
            const MqttEvent event = status_event(MqttStatusConnectedNotLinked);
            vexo_pubsub_publish(g_mqtt_pubsub, &event);
        }
        const MqttEvent event = pin_event("7350");
        vexo_pubsub_publish(g_mqtt_pubsub, &event);
        for (int i = 0; i < 40; i++) {
            const MqttEvent status = status_event(MqttStatusConnectedNotLinked);
            vexo_pubsub_publish(g_mqtt_pubsub, &status);
        }
    };
    open();
    ASSERT_TRUE(wait_until([] { return shows(GuiDisplayIdFront, "Get pairing code"); }));
    h::offer(InputKeyOk, InputTypeShort);
    // The counter reaches 1 after the hook has returned; a publisher stuck on a full queue would
    // leave it at 0.
    ASSERT_TRUE(wait_until([] { return g_pin_requests_done == 1; })) << "the application hangs";
    g_during_request = nullptr;
    // This event carries no PIN, so the "7350" that must appear can come from nowhere but the
    // burst.
    publish(status_event(MqttStatusConnectedNotLinked));
    EXPECT_TRUE(wait_until([] { return shows_both("7350"); }));
}

} // namespace
