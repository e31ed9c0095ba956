// The dialog: its two options in focus order without wrap, choosing, the sub line, the option
// colours, and both arrangements the themes give it.

#include "dialog_private.h"

#include "module_fixture.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using gui_module_test::Displays;

InputEvent key(InputKey k, InputType type = InputTypeShort) {
    return InputEvent{k, type, 0, 1};
}


class DialogTest : public gui_module_test::ModuleTest {
protected:
    // Static, so that it fits the plain function pointer of DialogCallback; the vector to fill
    // arrives as the context.
    static void chosen(uint8_t option, void* context) { static_cast<std::vector<int>*>(context)->push_back(option); }

    // Goes through widget_input instead of calling the handler directly, so it also covers the
    // constructor's registration of dialog_input.
    bool feed(Dialog* dialog, InputKey k, InputType type = InputTypeShort) {
        const InputEvent event = key(k, type);
        return widget_input(dialog_get_base(dialog), &event);
    }

    // Asks the group, not the objects' states. -1 stands for no focus and cannot be mistaken for
    // an index.
    static int focused(Dialog* dialog) {
        lv_obj_t* obj = lv_group_get_focused(dialog->options_group);
        return obj == nullptr ? -1 : reinterpret_cast<DialogOption*>(obj)->index;
    }

    // Fresh for each test, since GoogleTest creates a new fixture object every time.
    std::vector<int> calls;
};

TEST_F(DialogTest, OptionsTakeTheFocusInTurnAndReportTheirIndex) {
    with_displays([&](const Displays& d) {
        Dialog* dialog = dialog_alloc(d.front_root);
        dialog_set_options(dialog, "No", "Yes");
        EXPECT_TRUE(feed(dialog, InputKeyOk)) << "without a callback Ok is still consumed";
        dialog_set_callback(dialog, chosen, &calls);
        struct Step {
            InputKey key;
            InputType type;
            bool consumed;
            int focused;
        };
        // Down on option 0 has nowhere to go but is still consumed. The second Up stays on 1
        // because there is no wrap. A long Up and Back are not consumed and leave the focus alone,
        // and Start confirms just as Ok does. Every row starts from the focus the one before it
        // left.
        const Step steps[] = {
            {InputKeyDown, InputTypeShort, true, 0},
            {InputKeyOk, InputTypeShort, true, 0},
            {InputKeyUp, InputTypeShort, true, 1},
            {InputKeyUp, InputTypeShort, true, 1},
            {InputKeyUp, InputTypeLong, false, 1},
            {InputKeyBack, InputTypeShort, false, 1},
            {InputKeyStart, InputTypeShort, true, 1},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(feed(dialog, s.key, s.type), s.consumed) << input_get_key_name(s.key);
            EXPECT_EQ(focused(dialog), s.focused) << input_get_key_name(s.key);
        }
        // One entry from Ok on option 0 and one from Start on option 1. The moves add nothing, so
        // changing the focus alone does not report a choice.
        EXPECT_EQ(calls, (std::vector<int>{0, 1}));
        dialog_select_option(dialog, 0);
        EXPECT_EQ(focused(dialog), 0);
        // The state has to reach the arrow inside the option, as the focused colours are set
        // there.
        EXPECT_TRUE(lv_obj_has_state(dialog->options[0]->arrow, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(dialog->options[1]->arrow, LV_STATE_FOCUSED));
    });
}

TEST_F(DialogTest, TheSubLineShowsOnlyWhileItHasAText) {
    with_displays([&](const Displays& d) {
        Dialog* dialog = dialog_alloc(d.back_root);
        EXPECT_TRUE(lv_obj_has_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN));
        dialog_set_text_sub(dialog, "details");
        EXPECT_FALSE(lv_obj_has_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN));
        /* Shortened with dots or not once the line has its width, as on the screen. */
        lv_obj_update_layout(dialog->text_sub);
        // Reads the label's text after layout, because dots mode can alter the stored text when it
        // does not fit; an unchanged string shows that the line was not cut.
        EXPECT_STREQ(lv_label_get_text(dialog->text_sub), "details");
        dialog_set_text_sub(dialog, nullptr);
        EXPECT_TRUE(lv_obj_has_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN));
    });
}

TEST_F(DialogTest, BothArrangementsWithColouredOptions) {
    with_displays([&](const Displays& d) {
        // Both displays get the same calls, so any difference in arrangement between the two
        // pictures comes from their themes.
        for (Widget* root : {d.front_root, d.back_root}) {
            Dialog* dialog = dialog_alloc(root);
            dialog_set_text(dialog, "Reset all?");
            dialog_set_text_sub(dialog, "This cannot be undone at all");
            dialog_set_options(dialog, "Cancel", "Reset");
            // The fields run b, g, r, a: the first colour is green, the second red. Option 1 has
            // the focus, so red should show on it, and green anywhere would mean that an unfocused
            // option took its focused colour.
            dialog_set_option_colors(dialog, Color{0x00, 0xFF, 0x00, 0xFF}, Color{0x00, 0x00, 0xFF, 0xFF});
            dialog_select_option(dialog, 1);
        }
        EXPECT_EQ(gui_module_test::golden(d.front, "dialog_front"), "");
        EXPECT_EQ(gui_module_test::golden(d.back, "dialog_back"), "");
    });
}

// The front display's confirmations, their options as long as any: text and options whole,
// nothing past the display's right edge.
TEST_F(DialogTest, FrontConfirmationsFitTheDisplay) {
    struct Case {
        const char* text;
        const char* yes;
        const char* golden;
    };
    // Each confirmation gets its own run of with_displays, so one dialog never covers the other.
    // "Reset\ndevice?" breaks its line by hand, while "Restart device?" leaves that to the label's
    // wrapping.
    for (const Case& c : {Case{"Restart device?", "Restart", "dialog_restart_front"},
                          Case{"Reset\ndevice?", "Reset", "dialog_reset_front"}}) {
        with_displays([&](const Displays& d) {
            Dialog* dialog = dialog_alloc(d.front_root);
            dialog_set_text(dialog, c.text);
            // The confirming text is option 0 here and Cancel is option 1, which is then selected.
            dialog_set_options(dialog, c.yes, "Cancel");
            dialog_select_option(dialog, 1);
            EXPECT_EQ(gui_module_test::golden(d.front, c.golden), "");
            // LVGL areas include their last pixel, hence the 1 less: on a front display 72 pixels
            // wide the last allowed column is 71.
            const int32_t right = lv_display_get_horizontal_resolution(d.front) - 1;
            // The visible parts only, without their containers. All five are labels, so the
            // failure messages can print their text.
            for (lv_obj_t* obj : {dialog->text_main, dialog->options[0]->arrow, dialog->options[0]->label,
                                  dialog->options[1]->arrow, dialog->options[1]->label}) {
                lv_area_t area;
                lv_obj_get_coords(obj, &area);
                EXPECT_GE(area.x1, 0) << c.golden << ": " << lv_label_get_text(obj);
                EXPECT_LE(area.x2, right) << c.golden << ": " << lv_label_get_text(obj);
            }
        });
    }
}

using DialogDeathTest = DialogTest;

// 2 is the first index past the two options. The dialog is allocated inside the statement, so it
// exists only in the child process that is expected to stop.
TEST_F(DialogDeathTest, AThirdOptionStopsTheSystem) {
    EXPECT_EXIT(with_displays([&](const Displays& d) { dialog_select_option(dialog_alloc(d.front_root), 2); }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
