// The warning's label on both themed displays: it covers the whole display whatever lies below
// (darkened, not hidden), with its text centred.

#include "supervisor_private.h"

#include "module_fixture.h"

#include <label.h>

#include <gtest/gtest.h>

namespace {

using gui_module_test::Displays;

class SupervisorGuiTest : public gui_module_test::ModuleTest {};

// A white panel under the warning shows through its 0xE5 black as a dark grey.
constexpr uint8_t kDarkenedWhite = 255 - 0xE5 * 255 / 255;

Widget* white_panel(Widget* root, int32_t width, int32_t height) {
    Widget* panel = widget_alloc(root);
    widget_set_pos(panel, 0, 0);
    widget_set_width(panel, width);
    widget_set_height(panel, height);
    widget_set_background_color(panel, Color{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF});
    return panel;
}

TEST_F(SupervisorGuiTest, AWarningCoversEachDisplayWithItsTextInTheMiddle) {
    with_displays([](const Displays& d) {
        white_panel(d.back_root, 160, 80);
        white_panel(d.front_root, 72, 16);
        Label* back = supervisor_gui_label_alloc(d.back_root, GuiDisplayIdBack);
        label_set_text(back, supervisor_warnings[SupervisorWarningTypeBatteryNotReady].back_text);
        Label* front = supervisor_gui_label_alloc(d.front_root, GuiDisplayIdFront);
        label_set_text(front, supervisor_warnings[SupervisorWarningTypeBatteryNotReady].front_text);
        gui_module_test::refresh(d.back);
        gui_module_test::refresh(d.front);

        // The front's text is wider than its display and reaches its corners: its picture alone
        // tells there.
        const std::vector<uint8_t> back_frame = gui_module_test::frame(d.back);
        for(size_t corner : {size_t{0}, size_t{159}, size_t{79 * 160}, size_t{79 * 160 + 159}}) {
            EXPECT_NEAR(back_frame[corner], kDarkenedWhite, 2) << corner;
        }
        EXPECT_EQ(gui_module_test::golden(d.back, "warning_back"), "");
        EXPECT_EQ(gui_module_test::golden(d.front, "warning_front"), "");
    });
}

} // namespace
