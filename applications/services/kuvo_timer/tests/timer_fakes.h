#pragma once

// The timer service's peers as its unit tests need them, compiled into the test program in place
// of the real ones: a test clock; an MQTT client whose publications are recorded and whose
// messages are delivered on an "MQTT" thread of its own, which also carries out the service's
// publications (as the real client does, so the two can meet); a Matter switch whose reports come
// from a "Matter" thread and whose set call runs there and can fail or echo; status lights that
// record what they are told; and a loader, a desktop and a timer application: the desktop's
// "kuvo" start runs a fake application that publishes "kuvo_app", records the service's three
// requests, and can ask the service for its run information while it handles them.
//
// start() publishes the records "mqtt", "matter", "desktop", "loader" and (unless the real
// status-lights service stands in) "status_lights", and starts the peers' threads; stop() takes
// everything down again. Both from a test's main thread, once per test. Every other function may
// be called from any thread.

#include "kuvo_timer.h"

#include <mqtt.h>
#include <status_lights.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace timer_fakes {

// `status_lights`: the object to publish as "status_lights", or NULL where the real service runs.
void start(StatusLights* status_lights);
void stop();

// Runs `body` in a runtime thread and waits for it.
void in_thread(const std::function<void()>& body, const char* appid = "tests");

// ---- Clock --------------------------------------------------------------------------------------
void set_now(int64_t ms);
int64_t now();
void advance(int64_t ms);

// ---- MQTT ---------------------------------------------------------------------------------------
struct Publication {
    std::string topic;
    std::string payload;
    MqttQos qos;
};
std::vector<Publication> publications();
std::vector<std::string> payloads_on(const std::string& topic);
std::vector<std::string> subscribed_topics();
// Hands `payload` to the subscribers of `topic` on the MQTT thread; returns at once.
void deliver(const std::string& topic, const std::string& payload);
// Returns once the MQTT thread has done everything asked of it so far.
void mqtt_flush();

// ---- Matter -------------------------------------------------------------------------------------
// The switch reports `state` from the Matter thread; returns at once.
void report_switch(MatterSwitchState state);
// Every state the service asked the switch to take, in order.
std::vector<MatterSwitchState> switch_requests();
void fail_switch_requests(bool fail);
// The switch reports each accepted request back, as the co-processor does.
void echo_switch_requests(bool echo);
void matter_flush();

// ---- Status lights (fake_status_lights.cpp) -------------------------------------------------------
struct LightsCommand {
    StatusLightsPreset preset;
    Color color;
};
// The stand-in's object; what it was told, in order.
StatusLights* fake_status_lights();
void clear_lights();
std::vector<LightsCommand> lights();

// ---- Loader, desktop and the timer application -------------------------------------------------
struct AppRequest {
    std::string type;  // "SetConfig", "ShowTimer", "RequestExit"
    KuvoAppConfig config;
    bool run_info_answered;
    KuvoTimerRunInfo run_info;
};
struct DesktopRequest {
    std::string name;
    std::string args;
};
std::vector<DesktopRequest> desktop_requests();
// The desktop refuses the next `count` requests, as with a full start queue.
void refuse_desktop_requests(int count);
// While handling SetConfig and ShowTimer, the application asks the service for its run
// information first.
void app_asks_run_info(bool ask);
// The application takes `ms` from its start until it publishes its record.
void app_start_delay(int ms);
// Starts the application as the desktop does for the switch (no argument): the loader names it
// at once, its record follows after the start delay.
void start_app_for_switch();
std::vector<AppRequest> app_requests();
bool app_running();
// Waits until the application's thread has ended (it ends after RequestExit when it was started
// to show a timer); true when it did.
bool wait_app_gone(int timeout_ms = 10000);

// Polls `condition` until it holds or `timeout_ms` passed.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);

} // namespace timer_fakes
