#pragma once

// Both displays as the GUI sets them up, each with its theme, on a card that holds the themes'
// fonts; tests build a module under a display's screen, render and compare with a golden.

#include "storage_fixture.h"

#include <input.h>
#include <widget.h>

#include <lvgl.h>

#include <functional>
#include <vector>

namespace gui_modules_test {

class GuiModulesTest : public storage_test::StorageTest {
protected:
    void SetUp() override;

    // Runs `body` in a runtime thread under the GUI lock with fresh displays; deletes them after.
    void with_displays(const std::function<void()>& body);

    // The screens as parents (valid inside with_displays).
    Widget* front_root() const { return reinterpret_cast<Widget*>(lv_display_get_screen_active(front)); }
    Widget* back_root() const { return reinterpret_cast<Widget*>(lv_display_get_screen_active(back)); }

    // Lays out and renders both displays now.
    void render();

    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;

private:
    std::vector<uint8_t> front_buf_, back_buf_;
};

// A short press of `key`; other types for the cases that must be ignored.
InputEvent key(InputKey key, InputType type = InputTypeShort);

// The text of a label.
std::string text_of(lv_obj_t* label);

} // namespace gui_modules_test
