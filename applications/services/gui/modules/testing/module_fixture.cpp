/*
 * Prepares a card with fonts and pictures, then lets a test draw on two freshly made displays
 * whose pixels it can read back. SetUp copies the files and hands the storage to the toolkit, so
 * it has to run before with_displays. The displays draw into two static buffers shared by the
 * tests. A body therefore builds its widgets, calls golden or frame while the displays still
 * exist, and keeps no pointer to them afterwards.
 */
#include "module_fixture.h"

#include "font_registry_private.h"
#include "golden.h"
#include "lvgl_addons.h"
#include "lvgl_runtime.h"

#include <lvgl_private.h>

#include <gtest/gtest.h>

namespace gui_module_test {

namespace {

constexpr const char* kFonts[] = {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14",
                                  "kuvo_bold_10"};

// Frames as the GUI keeps them: one buffer per display, drawn in place.
uint8_t g_front_buffer[72 * 16 * 3];
// Sizes must match the displays exactly, as direct mode draws the whole screen in place: 72 x 16 x
// 3 = 3456 bytes in front, 160 x 80 = 12800 behind.
uint8_t g_back_buffer[160 * 80];

lv_display_t* make_display(int32_t width, int32_t height, lv_color_format_t format, uint8_t* buffer, size_t size) {
    lv_display_t* display = lv_display_create(width, height);
    lv_display_set_color_format(display, format);
    lv_display_set_buffers(display, buffer, nullptr, static_cast<uint32_t>(size), LV_DISPLAY_RENDER_MODE_DIRECT);
    // There is no panel to send to, but the flush must still be reported as done or the next
    // refresh would wait for it.
    lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    return display;
}

} // namespace

void ModuleTest::SetUp() {
    StorageTest::SetUp();
    for (const char* font : kFonts) {
        const std::string path = std::string("apps_assets/shared/fonts/") + font + ".font";
        write_host("ext/" + path, lvgl_test::asset(path));
    }
    for (const std::string& image : images) {
        write_host("ext/" + image, lvgl_test::asset(image));
    }
    lvgl_test::attach(storage);
}

void ModuleTest::with_displays(const std::function<void(const Displays&)>& body) {
    lvgl_test::run([&] {
        lv_lock();
        Displays d{};
        d.front = make_display(72, 16, LV_COLOR_FORMAT_RGB888, g_front_buffer, sizeof(g_front_buffer));
        lv_display_set_theme(d.front, lv_theme_front_alloc(d.front));
        d.back = make_display(160, 80, LV_COLOR_FORMAT_L8, g_back_buffer, sizeof(g_back_buffer));
        lv_display_set_theme(d.back, lv_theme_back_alloc(d.back));
        for (lv_display_t* display : {d.front, d.back}) {
            lv_obj_t* screen = lv_display_get_screen_active(display);
            // The screens came with the displays, before the themes were set, so their background
            // is made black and opaque by hand.
            lv_obj_set_style_bg_color(screen, lv_color_black(), LV_PART_MAIN);
            lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, LV_PART_MAIN);
        }
        d.front_root = reinterpret_cast<Widget*>(lv_display_get_screen_active(d.front));
        d.back_root = reinterpret_cast<Widget*>(lv_display_get_screen_active(d.back));
        body(d);
        // The back display first: a mirror on it still holds a callback on the front one.
        lv_display_delete(d.back);
        lv_display_delete(d.front);
        lv_unlock();
    });
}

void refresh(lv_display_t* display) {
    lv_refr_now(display);
}

std::vector<uint8_t> frame(lv_display_t* display) {
    const lv_draw_buf_t* buffer = lv_display_get_buf_active(display);
    // Returns a copy, so a test can compare it with a later frame or after the display is gone.
    return std::vector<uint8_t>(buffer->data, buffer->data + buffer->data_size);
}

std::string golden(lv_display_t* display, const char* name) {
    refresh(display);
    return lv_test_golden(display, name);
}

size_t font_references(const char* path) {
    const FontRegistryLoadedFont* entry = font_registry_find(lvgl_test::registry(), path);
    // A cached entry that nobody holds gives 0 as well, so 0 alone does not prove that the font
    // has left the cache.
    return entry == nullptr ? 0 : entry->references;
}

std::string font_path(const char* name) {
    return std::string("/ext/apps_assets/shared/fonts/") + name + ".font";
}

} // namespace gui_module_test
