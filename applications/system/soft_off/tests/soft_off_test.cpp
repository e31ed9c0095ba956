// "Software Power Off" on the GUI service with stand-ins for the loader and the back display: it
// gives way to any draw request, keeps the back display asleep while it runs, plays the turn-off
// animation on the front display and ends only on the exit signal.

#include "soft_off.h"

#include "app_gui_harness.h"
#include "runtime_fixture.h"

#include <back_display.h>
#include <loader.h>

#include <core/check.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_loader;
std::mutex g_mutex;
std::vector<std::string> g_calls;

void record(const std::string& call) {
    std::lock_guard guard(g_mutex);
    g_calls.push_back(call);
}

std::vector<std::string> calls() {
    std::lock_guard guard(g_mutex);
    return g_calls;
}

} // namespace

extern "C" {

bool loader_set_priority(Loader* loader, size_t priority) {
    vexo_check(loader == reinterpret_cast<Loader*>(&g_loader));
    record("priority " + std::to_string(priority));
    return true;
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    vexo_check(srv != nullptr);
    record(sleep ? "sleep" : "wake");
}

} // extern "C"

namespace {

namespace h = app_gui_harness;
using runtime_test::wait_until;

TEST(SoftOffTest, AsleepAndTurnedOffUntilTheExitSignal) {
    h::start({"/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"});
    vexo_record_create("loader", &g_loader);
    VexoThread* thread = h::start_app("Software Power Off", "soft_off", soft_off_app, nullptr);
    ASSERT_TRUE(wait_until([] { return h::main_classes(GuiDisplayIdFront) == std::vector<std::string>{"widget-anim-play"}; }));
    EXPECT_EQ(calls(), (std::vector<std::string>{"priority 0", "sleep"}));
    EXPECT_TRUE(h::main_classes(GuiDisplayIdBack).empty());
    EXPECT_TRUE(h::offer(InputKeyOk, InputTypeShort)) << "keys are left to others";

    EXPECT_FALSE(vexo_thread_signal(thread, VexoSignalAboutToExit, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(vexo_thread_get_state(thread), VexoThreadStateRunning);
    EXPECT_EQ(calls().size(), 2u) << "still asleep";

    EXPECT_TRUE(vexo_thread_signal(thread, VexoSignalExit, nullptr));
    ASSERT_TRUE(h::wait_stopped(thread));
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    EXPECT_EQ(calls(), (std::vector<std::string>{"priority 0", "sleep", "wake"}));
    EXPECT_TRUE(h::main_classes(GuiDisplayIdFront).empty());
}

} // namespace
