/*
 * Gives module tests a card with fonts and a pair of displays that live for one with_displays
 * call. SetUp fills the card first, then with_displays creates and themes the displays, runs the
 * body and deletes them, all under the toolkit's lock. The body reaches them through the front and
 * back members, which are null outside it.
 */
#include "gui_modules_fixture.h"

#include "lvgl_addons.h"
#include "lvgl_runtime.h"

#include <string>

namespace gui_modules_test {

namespace {

constexpr const char* kFonts[] = {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14",
                                  "kuvo_bold_10"};

void setup_display(lv_display_t* display, lv_color_format_t format, std::vector<uint8_t>& buffer) {
    // Sized from the display's own resolution: 72 x 16 x 24 / 8 = 3456 bytes for RGB888, 160 x 80
    // x 8 / 8 = 12800 for L8. This must come before lv_display_set_buffers, since assign may move
    // the data the display would point to. It also clears what an earlier run drew.
    buffer.assign(static_cast<size_t>(lv_display_get_horizontal_resolution(display))
                      * lv_display_get_vertical_resolution(display) * lv_color_format_get_bpp(format) / 8,
                  0);
    lv_display_set_color_format(display, format);
    lv_display_set_buffers(display, buffer.data(), nullptr, static_cast<uint32_t>(buffer.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
}

} // namespace

void GuiModulesTest::SetUp() {
    StorageTest::SetUp();
    for (const char* font : kFonts) {
        const std::string path = std::string("apps_assets/shared/fonts/") + font + ".font";
        write_host("ext/" + path, lvgl_test::asset(path));
    }
    lvgl_test::attach(storage);
}

void GuiModulesTest::with_displays(const std::function<void()>& body) {
    lvgl_test::run([&] {
        lv_lock();
        front = lv_display_create(72, 16);
        setup_display(front, LV_COLOR_FORMAT_RGB888, front_buf_);
        lv_display_set_theme(front, lv_theme_front_alloc(front));
        back = lv_display_create(160, 80);
        setup_display(back, LV_COLOR_FORMAT_L8, back_buf_);
        lv_display_set_theme(back, lv_theme_back_alloc(back));
        for (lv_display_t* display : {front, back}) {
            // The screens were made before the themes: black as the GUI's bottom layer makes them.
            lv_obj_t* screen = lv_display_get_screen_active(display);
            lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
            lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
        }
        body();
        lv_display_delete(back);
        lv_display_delete(front);
        // Cleared so that no later code in the test uses a deleted display.
        back = front = nullptr;
        lv_unlock();
    });
}

// Belongs inside a with_displays body, where both pointers are set.
void GuiModulesTest::render() {
    for (lv_display_t* display : {front, back}) {
        lv_obj_update_layout(lv_display_get_screen_active(display));
        lv_refr_now(display);
    }
}

InputEvent key(InputKey key, InputType type) {
    // The last two fields are fixed, so a test that needs other values has to build its own event.
    return InputEvent{key, type, 0, 1};
}

std::string text_of(lv_obj_t* label) {
    return lv_label_get_text(label);
}

} // namespace gui_modules_test
