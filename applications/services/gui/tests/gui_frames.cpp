// The held toolkit clock and the golden frames of tests that run the GUI service (gui_frames.h).

#include "gui_frames.h"

#include "golden.h"
#include "gui_private.h"
#include "runtime_fixture.h"

#include <core/check.h>
#include <core/kernel.h>

#include <lvgl.h>

#include <atomic>
#include <functional>

namespace gui_frames {

namespace {

constexpr uint32_t kStepMs = 10;
// A step waits for one pass of the GUI thread's timers; on a loaded machine that can take long.
constexpr uint32_t kStepTimeoutMs = 30000;

std::atomic<bool> g_installed{false};
std::atomic<bool> g_held{false};
std::atomic<uint32_t> g_held_tick{0};
// Added to the real tick, so that the clock goes on from a release where the hold left it.
std::atomic<uint32_t> g_offset{0};
// The tick of the GUI thread's last timer pass while the clock is held.
std::atomic<uint32_t> g_pass_tick{0};
lv_timer_t* g_probe = nullptr;

uint32_t toolkit_tick() {
    return g_held.load() ? g_held_tick.load() : vexo_get_tick() + g_offset.load();
}

// Due at every step, so that each step gets a pass of the timers, and telling when it has.
void probe(lv_timer_t* timer) {
    (void)timer;
    g_pass_tick = lv_tick_get();
}

void locked(Gui* gui, const std::function<void()>& body) {
    runtime_test::run_in_thread([&] {
        gui_lock(gui);
        body();
        gui_unlock(gui);
        return 0;
    });
}

} // namespace

void hold_clock(Gui* gui) {
    locked(gui, [] {
        if (!g_installed.exchange(true)) lv_tick_set_cb(toolkit_tick);
        if (g_held.load()) return;
        g_held_tick = toolkit_tick();
        g_pass_tick = g_held_tick.load();
        g_held = true;
        // Every timer counts its period from here: when the animations and the refreshes run
        // then depends on the steps alone, not on when each last ran in real time.
        for (lv_timer_t* timer = lv_timer_get_next(nullptr); timer != nullptr; timer = lv_timer_get_next(timer)) {
            lv_timer_reset(timer);
        }
        g_probe = lv_timer_create(probe, 1, nullptr);
    });
}

bool advance(Gui* gui, uint32_t ms) {
    vexo_check(g_held.load());
    bool moved = true;
    runtime_test::run_in_thread([&] {
        // First a pass at the held tick itself: a timer made ready since the last pass (a
        // player's first frame) then runs now on every machine, not at the first step only when
        // the GUI thread happened not to pass in between, which would shift all its later frames.
        gui_lock(gui);
        const uint32_t held = g_held_tick.load();
        g_pass_tick = held - 1;
        lv_timer_ready(g_probe);
        gui_unlock(gui);
        moved = runtime_test::wait_until([&] { return g_pass_tick.load() == held; }, kStepTimeoutMs);
        gui_lock(gui);
        gui_unlock(gui);
        for (uint32_t done = 0; done < ms && moved; done += kStepMs) {
            gui_lock(gui);
            const uint32_t target = g_held_tick += kStepMs;
            gui_unlock(gui);
            moved = runtime_test::wait_until([&] { return g_pass_tick.load() == target; }, kStepTimeoutMs);
            // The pass holds the lock until its last timer has run.
            gui_lock(gui);
            gui_unlock(gui);
        }
        return 0;
    });
    return moved;
}

void release_clock(Gui* gui) {
    locked(gui, [] {
        if (!g_held.load()) return;
        lv_timer_delete(g_probe);
        g_probe = nullptr;
        g_offset = g_held_tick.load() - vexo_get_tick();
        g_held = false;
    });
}

bool clock_held() {
    return g_held.load();
}

std::string golden(Gui* gui, const std::string& name) {
    std::string result;
    locked(gui, [&] {
        // The front first: a mirror of it on the back shows its frame as it stands.
        for (GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            lv_display_t* lv_display = gui->displays[display].lv_display;
            lv_obj_invalidate(lv_display_get_screen_active(lv_display));
            lv_refr_now(lv_display);
            const std::string side = name + (display == GuiDisplayIdFront ? "_front" : "_back");
            const std::string differs = lv_test_golden(lv_display, side.c_str());
            if (!differs.empty()) result += (result.empty() ? "" : "; ") + differs;
        }
    });
    return result;
}

} // namespace gui_frames
