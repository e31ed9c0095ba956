// The submenu: focus limits, choosing by Ok and Start, selection by index value, and a long list
// scrolled so the focused item is in view at once.

#include "submenu_private.h"

#include "module_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gui_module_test::Displays;

InputEvent key(InputKey k, InputType type = InputTypeShort) {
    return InputEvent{k, type, 0, 1};
}


class SubmenuTest : public gui_module_test::ModuleTest {
protected:
    // Static so that it fits the C callback type; the context carries the test's `calls` vector,
    // which records the chosen index values in order.
    static void chosen(uint32_t index, void* context) { static_cast<std::vector<uint32_t>*>(context)->push_back(index); }

    // Items "a", "b", "c" with the index values 30, 10, 20.
    void build(Widget* parent) {
        // The index values are neither in order nor equal to the positions 0, 1, 2, so a mix-up of
        // value and position shows up in the checks.
        submenu = submenu_alloc(parent);
        submenu_add_item(submenu, "a", 30, chosen, &calls);
        submenu_add_item(submenu, "b", 10, chosen, &calls);
        submenu_add_item(submenu, "c", 20, chosen, &calls);
    }

    // Sends the key through widget_input(), the way the base widget gets its input, so the
    // callback installed by the constructor is tested too.
    bool feed(InputKey k, InputType type = InputTypeShort) {
        const InputEvent event = key(k, type);
        return widget_input(submenu_get_base(submenu), &event);
    }

    // The rows are the list's only children, so a row's child index is its position in the list.
    // Needs a focused row.
    uint32_t focused_position() const {
        lv_obj_t* focused = lv_group_get_focused(submenu->group);
        return static_cast<uint32_t>(lv_obj_get_index(focused));
    }

    Submenu* submenu = nullptr;
    std::vector<uint32_t> calls;
};

TEST_F(SubmenuTest, KeysMoveWithinTheListAndChooseByIndexValue) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        struct Step {
            InputKey key;
            InputType type;
            bool consumed;
            uint32_t position;
        };
        // The steps build on each other, each starting from the position the last one left. The
        // first expects position 0 before any key has moved the focus, so the first item added
        // holds it from the start. A short key at either end is consumed although nothing moves;
        // long, repeat and Back events are left to others.
        const Step steps[] = {
            {InputKeyDown, InputTypeShort, true, 0},  // before the first: nothing
            {InputKeyUp, InputTypeShort, true, 1},
            {InputKeyUp, InputTypeShort, true, 2},
            {InputKeyUp, InputTypeShort, true, 2},    // past the last: nothing
            {InputKeyUp, InputTypeLong, false, 2},
            {InputKeyDown, InputTypeRepeat, false, 2},
            {InputKeyBack, InputTypeShort, false, 2},
            {InputKeyOk, InputTypeShort, true, 2},
            {InputKeyDown, InputTypeShort, true, 1},
            {InputKeyStart, InputTypeShort, true, 1},
            {InputKeyOk, InputTypeLong, false, 1},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(feed(s.key, s.type), s.consumed) << input_get_key_name(s.key) << " " << s.type;
            EXPECT_EQ(focused_position(), s.position) << input_get_key_name(s.key) << " " << s.type;
        }
        // Ok at position 2 gives the value 20 and Start at position 1 gives 10. The long Ok at the
        // end adds nothing.
        EXPECT_EQ(calls, (std::vector<uint32_t>{20, 10}));
    });
}

TEST_F(SubmenuTest, SelectionGoesByIndexValueAndIgnoresAnAbsentOne) {
    with_displays([&](const Displays& d) {
        build(d.front_root);
        submenu_set_selected_item_index(submenu, 20);
        EXPECT_EQ(focused_position(), 2u);
        // 2 is the position of the focused item but nobody's index value, so the focus has to stay
        // where it was.
        submenu_set_selected_item_index(submenu, 2);
        EXPECT_EQ(focused_position(), 2u) << "no item carries the value 2";
        submenu_set_selected_item_index(submenu, 30);
        EXPECT_EQ(focused_position(), 0u);
        auto* first = reinterpret_cast<SubmenuItem*>(lv_group_get_focused(submenu->group));
        // The focus is on the row; its cursor must carry the state as well.
        EXPECT_TRUE(lv_obj_has_state(first->cursor, LV_STATE_FOCUSED));
        // Selecting from code moves the focus without choosing the item.
        EXPECT_TRUE(calls.empty());
    });
}

TEST_F(SubmenuTest, ALongListShowsTheFocusedItemAtOnce) {
    with_displays([&](const Displays& d) {
        submenu = submenu_alloc(d.back_root);
        const char* names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
        for (uint32_t i = 0; i < 8; ++i) {
            submenu_add_item(submenu, names[i], i, chosen, &calls);
        }
        // Lays the list out and draws it once, so the keys below scroll a list that already has
        // its coordinates.
        gui_module_test::refresh(d.back);
        // Seven steps lead from the first of the eight items to the last.
        for (int i = 0; i < 7; ++i) {
            feed(InputKeyUp);
        }
        // No timer has run since: the scroll is already where it ends, the last item in view.
        lv_area_t list_area, item_area;
        lv_obj_get_coords(&submenu->base.base, &list_area);
        lv_obj_get_coords(lv_group_get_focused(submenu->group), &item_area);
        // Proves that the list is longer than its view. If it fitted without scrolling, the two
        // bounds below would hold without showing anything.
        EXPECT_GT(lv_obj_get_scroll_y(&submenu->base.base), 0);
        // Together with the next check this places the whole height of the row inside the list,
        // not just a part of it.
        EXPECT_LE(item_area.y2, list_area.y2);
        EXPECT_GE(item_area.y1, list_area.y1);
        EXPECT_EQ(gui_module_test::golden(d.back, "submenu_last_item_back"), "");
    });
}

TEST_F(SubmenuTest, TheLastItemFocusedOnTheFrontDisplayIsWhole) {
    with_displays([&](const Displays& d) {
        submenu = submenu_alloc(d.front_root);
        const char* names[] = {"UTC", "Berlin", "Lisbon", "Tokyo", "Sydney"};
        for (uint32_t i = 0; i < 5; ++i) {
            submenu_add_item(submenu, names[i], i, chosen, &calls);
        }
        gui_module_test::refresh(d.front);
        // Four steps reach the last of the five items; the golden frame then shows whether its row
        // is cut off.
        for (int i = 0; i < 4; ++i) {
            feed(InputKeyUp);
        }
        EXPECT_EQ(gui_module_test::golden(d.front, "submenu_last_item_front"), "");
    });
}

} // namespace
