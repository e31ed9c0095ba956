/*
 * Provides two small application entries and logs what each does, so that a test can check the
 * order of starts, signals and stops. Both entries append to one list through note(), and a test
 * reads or clears it through events() and clear_events(), all under one mutex. The entries poll
 * the three atomic flags, which hold back a start or an end.
 */
#include "desktop_test_apps.h"

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

namespace desktop_test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_events;

void note(const std::string& event) {
    std::lock_guard guard(g_mutex);
    g_events.push_back(event);
}

std::string own_appid() {
    return vexo_thread_get_appid(vexo_thread_get_current_id());
}

struct Probe {
    VexoEventLoop* loop;
    std::string appid;
};

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* probe = static_cast<Probe*>(context);
    if (signal == VexoSignalAboutToExit) {
        note("signal1 " + probe->appid);
        // Noted but not passed on to the loop's callback, so this notice by itself does not end
        // the run.
        return true;
    }
    return vexo_event_loop_signal_callback(signal, arg, probe->loop);
}

} // namespace

std::atomic<bool> g_deaf_may_end{false};
std::atomic<bool> g_hold_slow_end{false};
std::atomic<bool> g_hold_signal_handler{false};

std::vector<std::string> events() {
    std::lock_guard guard(g_mutex);
    return g_events;
}

void clear_events() {
    std::lock_guard guard(g_mutex);
    g_events.clear();
}

} // namespace desktop_test

using namespace desktop_test;

// Runs until signal 0; "slow" then stays until the test lets it end, as an application saving its
// state, so that requests made meanwhile are pending however loaded the machine is.
extern "C" int32_t desktop_probe_app(void* arg) {
    const auto* args = static_cast<const char*>(arg);
    while (g_hold_signal_handler) {
        vexo_delay_ms(1);
    }
    Probe probe{vexo_event_loop_alloc(), own_appid()};
    vexo_thread_set_signal_callback(vexo_thread_get_current(), on_signal, &probe);
    note("start " + probe.appid + " " + (args != nullptr ? args : "-"));
    vexo_event_loop_run(probe.loop);
    // The callback points at this function's probe and its loop, so it is removed before the loop
    // is freed.
    vexo_thread_set_signal_callback(vexo_thread_get_current(), nullptr, nullptr);
    vexo_event_loop_free(probe.loop);
    while (probe.appid == "slow" && g_hold_slow_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    note("stop " + probe.appid);
    return 0;
}

// Takes no signal: the loader cannot stop it.
extern "C" int32_t desktop_deaf_app(void* arg) {
    (void)arg;
    note("start deaf -");
    while (!g_deaf_may_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Cleared before the stop is noted: a test that has seen "stop deaf" finds the flag ready for
    // another run.
    g_deaf_may_end = false;
    note("stop deaf");
    return 0;
}
