// The menu: focus limits, the sub-label and ">" rules, choosing, selection by position with and
// without snapping, and an animated icon that plays only while its item has the focus.

#include "menu_private.h"

#include "anim_fixture.h"
#include "lvgl_runtime.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using gui_anim_test::Display;

// Source name of the still icon in the bundled assets; SetUp copies that file to the path in
// kStill, which is what the menu items are given.
constexpr const char* kStillAsset = "apps_assets/settings/images/settings_back_7x7.image";
constexpr const char* kStill = "/ext/apps_assets/settings/images/settings_back_7x7.image";
// Also created by SetUp. The animated-icon tests need it because the menu picks the animated
// widget for this file and the plain image for kStill.
constexpr const char* kAnimated = "/ext/menu/spin_7x7.anim";

// The type defaults to a short press, the kind that moves the focus and chooses; tests name
// another type only to show that the menu leaves it alone.
InputEvent key(InputKey k, InputType type = InputTypeShort) {
    return InputEvent{k, type, 0, 1};
}

// Fixture for tests that build menus inside with_displays. It supplies both icon files, a callback
// that records choices, and helpers that reach into the menu's private record.
class MenuTest : public ::testing::Test {
protected:
    // The runtime starts first, then the files are written, so both paths exist before a test adds
    // an item that names them. The animation is two plain 7x7 frames, one white and one green.
    void SetUp() override {
        gui_anim_test::start();
        gui_anim_test::put(kStill, lvgl_test::asset(kStillAsset));
        gui_anim_test::put_anim(kAnimated, gui_anim_test::plain_frames(7, 7, 20, {0xFFFFFF, 0x00FF00}));
    }

    // The item callback. The context must be the vector passed to menu_add_item, here &calls, and
    // each choice appends the item's own index value to it.
    static void chosen(uint32_t index, void* context) { static_cast<std::vector<uint32_t>*>(context)->push_back(index); }

    // Looks the item up in the menu's focus group, so positions follow the group's order, which
    // these tests expect to be the order of adding. The cast relies on the LVGL object sitting at
    // the start of MenuItem.
    static MenuItem* item_at(Menu* menu, uint32_t position) {
        return reinterpret_cast<MenuItem*>(lv_group_get_obj_by_index(menu->group, position));
    }

    // Sends one event through the menu's base widget, the way input reaches any widget, and
    // returns whether the menu consumed it.
    static bool feed(Menu* menu, InputKey k, InputType type = InputTypeShort) {
        const InputEvent event = key(k, type);
        return widget_input(menu_get_base(menu), &event);
    }

    // Choices in the order they were made. GoogleTest builds a new fixture object for each test,
    // so this starts empty every time.
    std::vector<uint32_t> calls;
};

// Reads only the object's own flag: a part inside a hidden parent would still count as shown.
bool shown(lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Judges by the timer that steps the frames: paused means the icon stands still. Use it only on an
// item with an animated icon, since icon_animated is dereferenced unchecked.
bool playing(const MenuItem* item) {
    return !lv_timer_get_paused(item->icon_animated->timer);
}

// The items carry 7, 8 and 9 at positions 0, 1 and 2, so a mix-up of the two numbers would show:
// the selection is reported as a position, while the callback gets the value.
TEST_F(MenuTest, KeysStopAtTheEndsAndChooseByIndexValue) {
    gui_anim_test::with_displays([&](Display& front, Display&) {
        Menu* menu = menu_alloc(front.screen());
        menu_add_item(menu, "Wi-Fi", nullptr, kStill, 7, chosen, &calls);
        menu_add_item(menu, "Sound", nullptr, kStill, 8, chosen, &calls);
        menu_add_item(menu, "About", nullptr, kStill, 9, nullptr, nullptr);
        EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
        // Down moves toward position 0. At that end the key is still consumed, but the focus stays
        // put instead of wrapping to the last item.
        EXPECT_TRUE(feed(menu, InputKeyDown));
        EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
        EXPECT_TRUE(feed(menu, InputKeyOk));
        EXPECT_TRUE(feed(menu, InputKeyUp));
        // Start chooses just as Ok does: with the focus now at position 1, this press puts the 8
        // into calls.
        EXPECT_TRUE(feed(menu, InputKeyStart));
        EXPECT_TRUE(feed(menu, InputKeyUp));
        EXPECT_TRUE(feed(menu, InputKeyUp)) << "Up at the last item is consumed";
        EXPECT_EQ(menu_get_selected_item_index(menu), 2u);
        EXPECT_TRUE(feed(menu, InputKeyOk)) << "an item without a callback still takes Ok";
        // Unlike a short press at the end of the list, a long Up and a Back are not consumed, so
        // the caller learns that the menu had no use for them.
        EXPECT_FALSE(feed(menu, InputKeyUp, InputTypeLong));
        EXPECT_FALSE(feed(menu, InputKeyBack));
        // Two entries only: the Ok on the third item, which has no callback, added nothing.
        EXPECT_EQ(calls, (std::vector<uint32_t>{7, 8}));
        // The focus state has to reach the icon, a child of the item, and must have left the icon
        // of the item focused at the start.
        EXPECT_TRUE(lv_obj_has_state(item_at(menu, 2)->icon, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(item_at(menu, 0)->icon, LV_STATE_FOCUSED));
    });
}

// A null sub-label hides both parts and a text shows both; the middle case shows the arrow alone.
TEST_F(MenuTest, TheSubLabelDecidesTheArrow) {
    gui_anim_test::with_displays([&](Display&, Display& back) {
        Menu* menu = menu_alloc(back.screen());
        struct Case {
            const char* sub_label;
            bool arrow, sub;
        };
        const Case cases[] = {{nullptr, false, false}, {"", true, false}, {"On", true, true}};
        for (uint32_t i = 0; i < 3; ++i) {
            menu_add_item(menu, "Item", cases[i].sub_label, kStill, i, nullptr, nullptr);
            MenuItem* item = item_at(menu, i);
            EXPECT_EQ(shown(item->arrow), cases[i].arrow) << i;
            EXPECT_EQ(shown(item->sub_label), cases[i].sub) << i;
            // The arrow's text is the same in all three cases; only its hidden flag differs.
            EXPECT_STREQ(lv_label_get_text(item->arrow), ">");
        }
        EXPECT_STREQ(lv_label_get_text(item_at(menu, 2)->sub_label), "On");
    });
}

// Twelve items make each list long enough to scroll, and the same position is selected on both
// displays so that only the scrolling differs.
TEST_F(MenuTest, SelectionByPositionScrollsUnlessTheMenuSnaps) {
    gui_anim_test::with_displays([&](Display& front, Display& back) {
        Menu* on_back = menu_alloc(back.screen());
        Menu* on_front = menu_alloc(front.screen());
        for (uint32_t i = 0; i < 12; ++i) {
            menu_add_item(on_back, "Item", nullptr, kStill, i, nullptr, nullptr);
            menu_add_item(on_front, "Item", nullptr, kStill, i, nullptr, nullptr);
        }
        // LVGL works out positions lazily. Without a layout pass here, selecting an item would
        // scroll by coordinates that are not yet computed.
        lv_obj_update_layout(&back.screen()->base);
        lv_obj_update_layout(&front.screen()->base);
        menu_set_selected_item_index(on_back, 3);
        EXPECT_EQ(menu_get_selected_item_index(on_back), 3u);
        // Without snapping the selected item ends at the top edge, so the scroll offset equals the
        // item's own y.
        EXPECT_EQ(lv_obj_get_scroll_y(&on_back->base.base), lv_obj_get_y(&item_at(on_back, 3)->base));
        menu_set_selected_item_index(on_front, 3);
        EXPECT_EQ(menu_get_selected_item_index(on_front), 3u);
        // The front theme snaps items to the middle: the focus scrolls the item there, not to the top.
        EXPECT_NE(lv_obj_get_scroll_y(&on_front->base.base), lv_obj_get_y(&item_at(on_front, 3)->base));
    });
}

// Both items use the same animation file, which also shows that each has a timer of its own: one
// can run while the other is paused.
TEST_F(MenuTest, AnAnimatedIconPlaysOnlyWhileItsItemHasTheFocus) {
    gui_anim_test::with_displays([&](Display& front, Display&) {
        Menu* menu = menu_alloc(front.screen());
        menu_add_item(menu, "Spin", nullptr, kAnimated, 0, nullptr, nullptr);
        menu_add_item(menu, "Spin", nullptr, kAnimated, 1, nullptr, nullptr);
        for (uint32_t i = 0; i < 2; ++i) {
            // An item has both kinds of icon widget, and the file given decides which one is
            // visible.
            EXPECT_FALSE(shown(item_at(menu, i)->icon));
            EXPECT_TRUE(shown(&item_at(menu, i)->icon_animated->base.base));
        }
        // The first item added takes the focus without any key, so its icon plays from the start.
        EXPECT_TRUE(playing(item_at(menu, 0)));
        EXPECT_FALSE(playing(item_at(menu, 1)));
        feed(menu, InputKeyUp);
        EXPECT_FALSE(playing(item_at(menu, 0)));
        EXPECT_TRUE(playing(item_at(menu, 1)));
    });
}

// One item of each kind on each display: sub-label with arrow, arrow with the animated icon, and
// neither. The middle one has the focus, so the stored images also cover a playing icon.
TEST_F(MenuTest, AFocusedMenuWithAnAnimatedIconOnBothDisplays) {
    gui_anim_test::with_displays([&](Display& front, Display& back) {
        for (Display* display : {&front, &back}) {
            Menu* menu = menu_alloc(display->screen());
            menu_add_item(menu, "Wi-Fi", "On", kStill, 0, nullptr, nullptr);
            menu_add_item(menu, "Spin", "", kAnimated, 1, nullptr, nullptr);
            menu_add_item(menu, "About", nullptr, kStill, 2, nullptr, nullptr);
            menu_set_selected_item_index(menu, 1);
            // The focused icon's second frame.
            gui_anim_test::tick(item_at(menu, 1)->icon_animated);
            gui_anim_test::tick(item_at(menu, 1)->icon_animated);
        }
        EXPECT_EQ(front.golden("menu_front"), "");
        EXPECT_EQ(back.golden("menu_back"), "");
    });
}

// Compares pictures with the end of a five-item list in focus, where an item could be cut off by
// the display's edge.
TEST_F(MenuTest, TheLastItemFocusedIsWholeOnBothDisplays) {
    gui_anim_test::with_displays([&](Display& front, Display& back) {
        for (Display* display : {&front, &back}) {
            Menu* menu = menu_alloc(display->screen());
            for (const char* name : {"Wi-Fi", "Sound", "Time", "System", "About"}) {
                // All five share the index value 0. That does no harm, as there is no callback and
                // the selection below goes by position.
                menu_add_item(menu, name, nullptr, kStill, 0, nullptr, nullptr);
            }
            menu_set_selected_item_index(menu, 4);
        }
        EXPECT_EQ(front.golden("menu_last_item_front"), "");
        EXPECT_EQ(back.golden("menu_last_item_back"), "");
    });
}

// EXPECT_EXIT runs its statement in a child process, so the displays are set up inside it and the
// stop does not end the test run.
TEST_F(MenuTest, MisuseStopsTheSystem) {
    EXPECT_EXIT(gui_anim_test::with_displays([](Display& front, Display&) {
                    menu_add_item(menu_alloc(front.screen()), "No icon", nullptr, nullptr, 0, nullptr, nullptr);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    // Position 0 is already out of range in a menu without items.
    EXPECT_EXIT(gui_anim_test::with_displays([](Display& front, Display&) {
                    menu_set_selected_item_index(menu_alloc(front.screen()), 0);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
