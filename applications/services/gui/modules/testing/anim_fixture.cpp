/*
 * Brings up a GUI runtime for tests and gives them two displays that draw into memory. start()
 * runs its setup once: it fills a fake storage, attaches the runtime to it, installs a clock that
 * tests can steer and starts the animation service. with_displays() then runs a test body under
 * the LVGL lock on fresh displays, whose pixels golden() and pixel() examine. The clock's state is
 * shared by the whole process, so a hold or an advance outlasts the test that made it.
 */
#include "anim_fixture.h"

#include "fake_storage.h"
#include "golden.h"
#include "lvgl_addons.h"
#include "lvgl_runtime.h"
#include "runtime_fixture.h"

#include "../../../../../lib/lvgl/src/lv_internal.h"

#include <lottie.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace gui_anim_test {

namespace {

// Set in start(), so put() and storage() are of use only after it.
Storage* g_storage = nullptr;
// Only advance() changes it; releasing the clock does not take the advances back.
std::atomic<uint32_t> g_offset{0};
// Once held, the toolkit's clock is the tick of that moment plus the advances only.
std::atomic<bool> g_held{false};
std::atomic<uint32_t> g_held_tick{0};

// Held at tick 1000 and advanced by 50, the clock reads 1050 however much time really passes; when
// not held it reads the real tick plus 50.
uint32_t shifted_tick() {
    return (g_held.load() ? g_held_tick.load() : vexo_get_tick()) + g_offset.load();
}

} // namespace

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("CI", "true", 1);
        vexo_record_init();
        // The process id in the path keeps test programs running side by side out of each other's
        // files.
        g_storage = fake_storage_alloc(fs::temp_directory_path() / ("gui_anim_test_" + std::to_string(getpid())));
        const std::string fonts = "apps_assets/shared/fonts/";
        for (const char* font : {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14",
                                 "kuvo_bold_10"}) {
            put("/ext/" + fonts + font + ".font", lvgl_test::asset(fonts + font + ".font"));
        }
        const std::string wave = "apps_assets/shared/animations/wave_invitation_72x16.anim";
        put("/ext/" + wave, lvgl_test::asset(wave));
        lvgl_test::attach(g_storage);
        // From here on LVGL takes its time from shifted_tick(), so its timers and animations
        // follow hold_clock() and advance().
        lvgl_test::run([] { lv_tick_set_cb(shifted_tick); });

        VexoThread* thread = vexo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        vexo_thread_set_appid(thread, "lottie");
        vexo_thread_start(thread);
        // The service comes up on its own thread; its record existing is the sign that tests can
        // open it.
        ASSERT_TRUE(runtime_test::wait_until([] { return vexo_record_exists(RECORD_LOTTIE); }));
    });
}

Storage* storage() {
    return g_storage;
}

void put(const std::string& path, const std::string& content) {
    const std::string host = fake_storage_host_path(g_storage, path);
    fs::create_directories(fs::path(host).parent_path());
    // Binary mode keeps the bytes unchanged. The stream is a temporary, so the file is closed and
    // complete when the statement ends.
    std::ofstream(host, std::ios::binary) << content;
}

void put_anim(const std::string& path, const anim_writer::Animation& animation) {
    std::vector<uint8_t> bytes;
    std::string error;
    // On a failed encoding the assertion leaves the function, so no file is written.
    ASSERT_TRUE(anim_writer::encode(animation, bytes, error)) << error;
    put(path, std::string(bytes.begin(), bytes.end()));
}

anim_writer::Animation plain_frames(uint8_t width, uint8_t height, uint8_t fps, const std::vector<uint32_t>& colours) {
    anim_writer::Animation animation;
    animation.width = width;
    animation.height = height;
    animation.fps = fps;
    for (uint32_t colour : colours) {
        // Every pixel of a frame has the one colour, so a single pixel tells which frame is on
        // screen.
        const std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
        animation.frames.push_back({anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto});
    }
    return animation;
}

void put_asset(const std::string& relative) {
    put("/ext/" + relative, lvgl_test::asset(relative));
}

// A second call while held keeps the first moment. The tick is stored before the flag is raised,
// so a reader that sees the flag also sees the tick belonging to it.
void hold_clock() {
    if (!g_held.load()) {
        g_held_tick = vexo_get_tick();
        g_held = true;
    }
}

// The clock jumps forward by the real time that passed during the hold: held at 1000 and released
// at 1300, it moves on by 300.
void release_clock() {
    g_held = false;
}

// Moves only the clock; LVGL timers that become due run when its timer handler is next called.
void advance(uint32_t ms) {
    g_offset += ms;
}

Widget* Display::screen() const {
    return reinterpret_cast<Widget*>(lv_display_get_screen_active(display));
}

std::string Display::golden(const char* name) {
    // Draws whatever is still invalid, so the comparison sees the current state and not the last
    // refresh.
    lv_refr_now(display);
    return lv_test_golden(display, name);
}

// Returns 0xRRGGBB from bytes stored blue first. It assumes three bytes per pixel, so it fits the
// front display and not the one-byte back display. It does not redraw first.
uint32_t Display::pixel(int32_t x, int32_t y) const {
    const size_t at = (static_cast<size_t>(y) * lv_display_get_horizontal_resolution(display) + x) * 3;
    return static_cast<uint32_t>(buffer[at + 2]) << 16 | static_cast<uint32_t>(buffer[at + 1]) << 8 | buffer[at];
}

void with_displays(const std::function<void(Display& front, Display& back)>& body) {
    start();
    lvgl_test::run([&] {
        lv_lock();
        auto make = [](Display& d, int32_t w, int32_t h, lv_color_format_t cf, bool front) {
            d.display = lv_display_create(w, h);
            lv_display_set_color_format(d.display, cf);
            // One whole frame: 72 * 16 * 24 / 8 = 3456 bytes for the front and 160 * 80 * 8 / 8 =
            // 12800 for the back.
            d.buffer.assign(static_cast<size_t>(w) * h * lv_color_format_get_bpp(cf) / 8, 0);
            // In direct mode LVGL draws at screen coordinates into a full-size buffer, so the
            // vector holds the complete picture after each refresh.
            lv_display_set_buffers(d.display, d.buffer.data(), nullptr, static_cast<uint32_t>(d.buffer.size()),
                                   LV_DISPLAY_RENDER_MODE_DIRECT);
            lv_display_set_flush_cb(d.display, [](lv_display_t* disp, const lv_area_t*, uint8_t*) {
                // There is no panel to send to, but LVGL must be told that the flush is over, or
                // it would wait for it at the next refresh.
                lv_display_flush_ready(disp);
            });
            lv_display_set_theme(d.display, front ? lv_theme_front_alloc(d.display) : lv_theme_back_alloc(d.display));
            lv_obj_t* screen = lv_display_get_screen_active(d.display);
            lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
            lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
        };
        // The displays draw into vectors owned by these locals, so both are deleted below before
        // the vectors go out of scope.
        Display back;
        Display front;
        make(back, 160, 80, LV_COLOR_FORMAT_L8, false);
        make(front, 72, 16, LV_COLOR_FORMAT_RGB888, true);
        lv_display_set_default(front.display);
        body(front, back);
        // Deleting a display also deletes its screens, including objects that the body left on
        // them.
        lv_display_delete(front.display);
        lv_display_delete(back.display);
        lv_unlock();
    });
}

void tick(AnimPlayer* player) {
    // Calls the player's timer callback directly, for one step that depends on neither the clock
    // nor the timer's period.
    player->timer->timer_cb(player->timer);
}

} // namespace gui_anim_test
