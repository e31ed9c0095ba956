// The list of values: the step grid (with the cases that used to jump, overshoot, skip 0 or run
// backwards), the range checks, the value texts, the keys in and out of editing, and how an
// edited list looks on both displays.

#include "var_item_list_private.h"

#include "module_fixture.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using gui_module_test::Displays;

// Defaults to a Short press because the list acts on that type alone while it is editing.
InputEvent key(InputKey k, InputType type = InputTypeShort) {
    return InputEvent{k, type, 0, 1};
}


// Each row runs var_item_step_value without any display. For 59 going down by 5, the quotient is
// 11 and 11 * 5 = 55, so an off-grid value lands on the multiple just below it. An off-grid end
// such as min 5 or max 25 with step 10 can still be reached, because the result is clamped to the
// range after the step.
TEST(VarItemStep, MovesToTheNextMultipleOfTheStepWithinTheRange) {
    struct Case {
        const char* what;
        int32_t value, min, max, step;
        bool up;
        int32_t expected;
    };
    const Case cases[] = {
        {"on the grid up by one step", 40, 0, 100, 10, true, 50},
        {"on the grid down by one step", 60, 0, 100, 5, false, 55},
        {"up to the last step", 90, 0, 100, 10, true, 100},
        {"off the grid up to the next multiple", 57, 0, 100, 5, true, 60},
        {"off the grid down to the multiple below, not two steps", 59, 0, 100, 5, false, 55},
        {"off-grid minimum up to the first multiple", 5, 5, 25, 10, true, 10},
        {"the last step held at max, not past it", 20, 5, 25, 10, true, 25},
        {"down from max to the multiple below", 25, 5, 25, 10, false, 20},
        {"down below the first multiple held at min", 10, 5, 25, 10, false, 5},
        {"a negative value up stops at 0", -3, -10, 10, 5, true, 0},
        {"a negative value down to the multiple below", -3, -10, 10, 5, false, -5},
        {"a negative value on the grid", -5, -10, 10, 5, true, 0},
        {"step -1 goes up on Up", 3, 0, 7, -1, true, 4},
        {"step -1 goes down on Down", 3, 0, 7, -1, false, 2},
        {"near the top of the type", INT32_MAX - 1, 0, INT32_MAX, 1, true, INT32_MAX},
    };
    // The row's text goes into the failure message, since the numbers alone would not tell which
    // rule broke.
    for (const Case& c : cases) {
        EXPECT_EQ(var_item_step_value(c.value, c.min, c.max, c.step, c.up), c.expected) << c.what;
    }
}

// Only the width of the range has to be divisible, not its ends: 5..25 with step 10 passes because
// 20 % 10 is 0, although 5 is no multiple of 10. The row from INT32_MIN to INT32_MAX has a width
// that does not fit in 32 bits, so it holds the check to 64-bit arithmetic.
TEST(VarItemRange, AcceptsOnlyRangesTheStepDivides) {
    struct Case {
        int32_t min, max, step;
        const char* error; // nullptr: valid
    };
    const Case cases[] = {
        {0, 100, 10, nullptr},
        {5, 25, 10, nullptr},
        {3, 3, 0, nullptr},
        {0, 7, -1, nullptr},
        {INT32_MIN, INT32_MAX, 1, nullptr},
        {10, 0, 1, "Range error: min > max"},
        {0, 10, 3, "Step error: range must be evenly divisible"},
        {0, 1, 0, "Step error: range must be evenly divisible"},
    };
    for (const Case& c : cases) {
        // Reset for each row, because a valid range leaves the pointer untouched. The text is
        // therefore compared only where the row expects an error.
        const char* error = nullptr;
        EXPECT_EQ(var_item_range_is_valid(c.min, c.max, c.step, &error), c.error == nullptr)
            << c.min << ".." << c.max << " step " << c.step;
        if (c.error != nullptr) {
            EXPECT_STREQ(error, c.error);
        }
    }
}

// Covers the text of each item type, and the infinity flags at their own end only: with
// VarItemFlagMinIsInf, 0 in 0..180 shows the sign while 180 still reads "3 h".
TEST(VarItemText, ShowsEachKindOfValue) {
    char kmps[] = "Mbps";
    char rx[] = "Rx";
    char tx[] = "Tx";
    char* choices_text[] = {rx, tx};
    // Points at arrays on the stack. That works here because the editors below are plain records
    // that no LVGL class created, so editor_destructor never runs and tries to free them.
    VarItemSelectorChoices choices{choices_text, 2};
    struct Case {
        VarItemType type;
        int32_t value, min, max;
        uint32_t flags;
        char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {VarItemTypeTimebox, 90, 0, 180, 0, nullptr, "1:30"},
        {VarItemTypeTimebox, 120, 0, 180, 0, nullptr, "2 h"},
        {VarItemTypeTimebox, 45, 0, 180, 0, nullptr, "45 m"},
        {VarItemTypeTimebox, 0, 0, 180, VarItemFlagMinIsInf, nullptr, "\xE2\x88\x9E"},
        {VarItemTypeTimebox, 180, 0, 180, VarItemFlagMinIsInf, nullptr, "3 h"},
        {VarItemTypeSpinbox, 11, 0, 11, VarItemFlagMaxIsInf, nullptr, "\xE2\x88\x9E"},
        {VarItemTypeSpinbox, 10, 0, 11, VarItemFlagMaxIsInf, nullptr, "10"},
        {VarItemTypeSpinbox, 2, 1, 2, 0, kmps, "2 Mbps"},
        {VarItemTypeSpinbox, -4, -5, 5, 0, nullptr, "-4"},
        {VarItemTypeSwitch, 1, 0, 1, 0, nullptr, "On"},
        {VarItemTypeSwitch, 0, 0, 1, 0, nullptr, "Off"},
        {VarItemTypeSelector, 1, 0, 1, 0, nullptr, "Tx"},
        {VarItemTypeSelector, 0, 0, 1, 0, kmps, "Rx Mbps"},
    };
    for (const Case& c : cases) {
        // Zero-initialised and never attached to LVGL: var_item_value_text reads only the value,
        // range, flags, type, suffix and choices, so no object tree is needed.
        VarItemEditor editor{};
        editor.type = c.type;
        editor.value = c.value;
        editor.min = c.min;
        editor.max = c.max;
        editor.flags = c.flags;
        editor.suffix = c.suffix;
        editor.choices = &choices;
        char out[32];
        var_item_value_text(&editor, out, sizeof(out));
        EXPECT_STREQ(out, c.expected) << "value " << c.value;
    }
}

class VarItemListTest : public gui_module_test::ModuleTest {
protected:
    // Reads the value back through the item, so the recorded numbers also prove that the new value
    // is stored before the callback runs. The context is the vector to append to.
    static void count_change(VarItem* item, void* context) {
        auto* changes = static_cast<std::vector<int32_t>*>(context);
        changes->push_back(var_item_get_value(item));
    }

    // A spinbox 0..100 step 10, a switch and a timebox, as the cases below expect.
    void build(Widget* parent) {
        // Overwrites the fixture's pointers, so after a second call feed() and focused() work on
        // the newest list. All three items record into the same vector, in the order of their
        // reports.
        list = var_item_list_alloc(parent);
        spin = var_item_list_add_spinbox(list, "Level", "%", 0, 100, 10, count_change, &changes);
        power = var_item_list_add_switch(list, "Power", count_change, &changes);
        time = var_item_list_add_timebox(list, "Time", 0, 180, 5, count_change, &changes);
    }

    // Sends the key through the list's base widget and returns whether it was consumed, which is
    // how the tests tell a handled key from one left to the layer below.
    bool feed(InputKey k, InputType type = InputTypeShort) {
        const InputEvent event = key(k, type);
        return widget_input(var_item_list_get_base(list), &event);
    }

    // Asks the group, not the LV_STATE_FOCUSED flag. The two differ during editing, when the flag
    // is taken off the item but the group still points at it.
    lv_obj_t* focused() const { return lv_group_get_focused(list->group); }

    VarItemList* list = nullptr;
    VarItem* spin = nullptr;
    VarItem* power = nullptr;
    VarItem* time = nullptr;
    std::vector<int32_t> changes;
};

// Up walks towards the end of the list, so two presses go from spin over power to time. At either
// end the key changes nothing but still counts as consumed.
TEST_F(VarItemListTest, FocusMovesWithUpAndDownAndStopsAtTheEnds) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        EXPECT_EQ(focused(), &spin->base);
        EXPECT_TRUE(lv_obj_has_state(spin->cursor, LV_STATE_FOCUSED));
        EXPECT_TRUE(feed(InputKeyDown)) << "Down at the first item is consumed";
        EXPECT_EQ(focused(), &spin->base);
        EXPECT_TRUE(feed(InputKeyUp));
        EXPECT_TRUE(feed(InputKeyUp));
        EXPECT_EQ(focused(), &time->base);
        EXPECT_FALSE(lv_obj_has_state(spin->cursor, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(time->cursor, LV_STATE_FOCUSED));
        EXPECT_TRUE(feed(InputKeyUp)) << "Up at the last item is consumed";
        EXPECT_EQ(focused(), &time->base);

        // With no item being edited, all of these keys are refused, and neither the focus nor the
        // recorded values may move.
        EXPECT_FALSE(feed(InputKeyUp, InputTypeLong));
        EXPECT_FALSE(feed(InputKeyUp, InputTypeRepeat));
        EXPECT_FALSE(feed(InputKeyBack)) << "Back outside editing belongs to the layer below";
        EXPECT_FALSE(feed(InputKeyLeft));
        EXPECT_EQ(focused(), &time->base);
        EXPECT_TRUE(changes.empty());
    });
}

TEST_F(VarItemListTest, FocusPassesHiddenItemsByUntilTheyShowAgain) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        // Power sits between the other two, so a single Up must now go straight from spin to time,
        // and a single Down straight back.
        var_item_set_visible(power, false);
        EXPECT_TRUE(feed(InputKeyUp));
        EXPECT_EQ(focused(), &time->base);
        EXPECT_TRUE(feed(InputKeyDown));
        EXPECT_EQ(focused(), &spin->base);
        var_item_set_visible(power, true);
        EXPECT_TRUE(feed(InputKeyUp));
        EXPECT_EQ(focused(), &power->base);
    });
}

// Follows one spinbox through a whole edit. It starts at 0, Up gives 10, the caller sets 90, Up
// gives 100, and a further Up is held at the end.
TEST_F(VarItemListTest, EditingChangesTheValueWithinItsRange) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        EXPECT_TRUE(feed(InputKeyOk));
        EXPECT_EQ(list->edited, spin->editor);
        EXPECT_TRUE(lv_obj_has_state(&spin->editor->base, LV_STATE_EDITED));
        EXPECT_TRUE(lv_obj_has_state(spin->cursor, LV_STATE_EDITED));
        // Editing swaps the states: the item and its cursor lose FOCUSED while the editor and the
        // cursor gain EDITED. Leaving has to restore them, which the end of this case checks.
        EXPECT_FALSE(lv_obj_has_state(&spin->base, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(spin->cursor, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(spin->editor->arrow_left, LV_STATE_DISABLED));

        EXPECT_TRUE(feed(InputKeyDown)) << "at min Down does nothing but is consumed";
        EXPECT_TRUE(changes.empty());
        EXPECT_TRUE(feed(InputKeyUp));
        EXPECT_STREQ(lv_label_get_text(spin->editor->text), "10 %");
        EXPECT_FALSE(lv_obj_has_state(spin->editor->arrow_left, LV_STATE_DISABLED));
        // Set by the caller and so not reported, which is why 90 is absent from the expected {10,
        // 100}.
        var_item_set_value(spin, 90);
        EXPECT_TRUE(feed(InputKeyUp));
        EXPECT_TRUE(lv_obj_has_state(spin->editor->arrow_right, LV_STATE_DISABLED));
        EXPECT_TRUE(feed(InputKeyUp)) << "at max Up does nothing but is consumed";
        EXPECT_EQ(changes, (std::vector<int32_t>{10, 100}));
        EXPECT_EQ(focused(), &spin->base) << "Up edits, it does not move the focus";

        EXPECT_TRUE(feed(InputKeyStart));
        EXPECT_EQ(list->edited, nullptr);
        EXPECT_FALSE(lv_obj_has_state(&spin->editor->base, LV_STATE_EDITED));
        EXPECT_TRUE(lv_obj_has_state(&spin->base, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(spin->cursor, LV_STATE_FOCUSED));
        EXPECT_EQ(changes.size(), 2u) << "Ok and Start leave without reporting";
    });
}

// The first Up moves the focus to the switch, whose value is 0. Back then reports that 0 although
// nothing was edited. The second Back finds no editor open, so it is neither consumed nor
// reported.
TEST_F(VarItemListTest, BackLeavesEditingAndReportsEvenWithoutAChange) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        feed(InputKeyUp);
        EXPECT_TRUE(feed(InputKeyOk));
        EXPECT_TRUE(feed(InputKeyBack));
        EXPECT_EQ(list->edited, nullptr);
        EXPECT_EQ(changes, (std::vector<int32_t>{0}));
        EXPECT_FALSE(feed(InputKeyBack)) << "a second Back is left to the layer below";
        EXPECT_EQ(changes.size(), 1u);
    });
}

// No setter may call back, so the vector that all the items share has to be still empty at the
// end.
TEST_F(VarItemListTest, ValuesSetByTheCallerAreClampedAndNotReported) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        var_item_set_value(spin, 250);
        EXPECT_EQ(var_item_get_value(spin), 100);
        var_item_set_value(spin, -3);
        EXPECT_EQ(var_item_get_value(spin), 0);
        var_item_set_value(time, 90);
        EXPECT_STREQ(lv_label_get_text(time->editor->text), "1:30");
        // The value is 90 here, away from min, so the flag shows only once the value becomes 0 on
        // the next line.
        var_item_set_flags(time, VarItemFlagMinIsInf);
        var_item_set_value(time, 0);
        EXPECT_STREQ(lv_label_get_text(time->editor->text), "\xE2\x88\x9E");
        var_item_set_value(power, 1);
        EXPECT_STREQ(lv_label_get_text(power->editor->text), "On");

        // Writable arrays, because VarItemKeyValue holds its key as a plain char*.
        char on[] = "low", mid[] = "mid", high[] = "high";
        const VarItemKeyValue levels[] = {{on, 10}, {mid, 20}, {high, 30}};
        VarItem* level = var_item_list_add_selector_key_value(list, "Level", nullptr, levels, 3, count_change, &changes);
        // The setter looks up the value, not the index: 20 is found in the second entry, so the
        // item's own value becomes 1. The 99 below matches no entry and falls back to index 2.
        var_item_set_value_key_value(level, levels, 20);
        EXPECT_EQ(var_item_get_value(level), 1);
        var_item_set_value_key_value(level, levels, 99);
        EXPECT_EQ(var_item_get_value(level), 2) << "an absent value selects the last choice";
        EXPECT_STREQ(lv_label_get_text(level->editor->text), "high");
        EXPECT_TRUE(changes.empty());
    });
}

// Changes the caller's strings after the selector was made. An item that had kept the pointers
// instead of copies would show the new characters at its next redraw.
TEST_F(VarItemListTest, SelectorsKeepTheirOwnCopiesOfTheTexts) {
    with_displays([&](const Displays& d) {
        list = var_item_list_alloc(d.front_root);
        std::string rx = "Rx", tx = "Tx", suffix = "ch";
        const char* choices[] = {rx.c_str(), tx.c_str()};
        VarItem* mode = var_item_list_add_selector(list, "Mode", suffix.c_str(), choices, 2, nullptr, nullptr);
        rx = "XX";
        suffix = "YY";
        EXPECT_STREQ(lv_label_get_text(mode->editor->text), "Rx ch");
        // Forces a redraw from the stored suffix and choices. The label alone would prove little,
        // since LVGL keeps its own copy of the text last set.
        var_item_set_value(mode, 1);
        EXPECT_STREQ(lv_label_get_text(mode->editor->text), "Tx ch");
        // Deletes the list inside the callback, which runs the editor's destructor over the copied
        // choices and suffix.
        var_item_list_free(list);
    });
}

// Two Ups focus the timebox, Ok opens it, and three more Ups take it from 0 over 5 and 10 to 15,
// so both pictures show "15 m" under edit.
TEST_F(VarItemListTest, AnEditedListLooksTheSameOnBothDisplays) {
    with_displays([&](const Displays& d) {
        for (Widget* root : {d.front_root, d.back_root}) {
            build(root);
            feed(InputKeyUp);
            feed(InputKeyUp);
            feed(InputKeyOk);
            feed(InputKeyUp);
            feed(InputKeyUp);
            feed(InputKeyUp);
        }
        // Compared only after both lists are built and driven, so that each display is checked in
        // the same final state.
        EXPECT_EQ(gui_module_test::golden(d.front, "var_item_list_editing_front"), "");
        EXPECT_EQ(gui_module_test::golden(d.back, "var_item_list_editing_back"), "");
    });
}

using VarItemListDeathTest = VarItemListTest;

// EXPECT_EXIT runs its statement in a child process and matches the text against that process's
// stderr. Each case therefore sets up its own displays, and the list pointer assigned inside never
// reaches the parent process.
TEST_F(VarItemListDeathTest, BadRangesStopTheSystemWithTheirTexts) {
    EXPECT_EXIT(with_displays([&](const Displays& d) {
                    list = var_item_list_alloc(d.front_root);
                    var_item_list_add_spinbox(list, "Bad", nullptr, 10, 0, 1, nullptr, nullptr);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "Range error: min > max");
    // 10 % 3 leaves 1, so the step does not divide the range.
    EXPECT_EXIT(with_displays([&](const Displays& d) {
                    list = var_item_list_alloc(d.front_root);
                    var_item_list_add_timebox(list, "Bad", 0, 10, 3, nullptr, nullptr);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "Step error: range must be evenly divisible");
    // Stopped by the argument check in add_selector, before a range is worked out from the count,
    // hence the general check text instead of a range error.
    EXPECT_EXIT(with_displays([&](const Displays& d) {
                    list = var_item_list_alloc(d.front_root);
                    var_item_list_add_selector(list, "Empty", nullptr, nullptr, 0, nullptr, nullptr);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
