/*
 * Exercises focus groups and the scrolling that focus sets off. Two fixtures build small boxes on
 * a screen and put them in a group; the tests then move the focus or scroll directly, and read
 * back states, coordinates and scroll offsets. Animated scrolls need run_for before their result
 * can be checked, while LV_ANIM_OFF scrolls are checked at once.
 */
#include "lv_test_fixture.h"

#include <vector>

namespace {

class GroupTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        group = lv_group_create();
        for(int i = 0; i < 4; i++) {
            items[i] = box(screen, 10, 10);
            lv_group_add_obj(group, items[i]);
        }
    }
    // Turns the focused object into its place in items, so tests can compare plain numbers; -1
    // means the focus is on none of the four.
    int focused_index() {
        lv_obj_t* f = lv_group_get_focused(group);
        for(int i = 0; i < 4; i++) {
            if(items[i] == f) return i;
        }
        return -1;
    }
    lv_group_t* group = nullptr;
    lv_obj_t* items[4] = {};
};

TEST_F(GroupTest, TheFirstObjectGetsTheFocusAndItsState) {
    EXPECT_EQ(focused_index(), 0);
    EXPECT_TRUE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
    EXPECT_EQ(lv_obj_get_group(items[1]), group);
    EXPECT_EQ(lv_group_get_obj_count(group), 4u);
    EXPECT_EQ(lv_group_get_obj_by_index(group, 2), items[2]);
    EXPECT_EQ(lv_group_get_obj_by_index(group, 4), nullptr);
}

TEST_F(GroupTest, FocusMovesWithoutWrapping) {
    lv_group_set_wrap(group, false);
    // Each end is pushed once too often: the fourth step forward stays on 3 and the last step back
    // stays on 0.
    const struct {
        bool next;
        int expected;
    } steps[] = {{true, 1}, {true, 2}, {true, 3}, {true, 3}, {false, 2}, {false, 1}, {false, 0}, {false, 0}};
    for(const auto& s : steps) {
        if(s.next) lv_group_focus_next(group);
        else lv_group_focus_prev(group);
        EXPECT_EQ(focused_index(), s.expected);
        // Exactly one object may carry the focused state, so the old one must have lost it.
        for(int i = 0; i < 4; i++) EXPECT_EQ(lv_obj_has_state(items[i], LV_STATE_FOCUSED), i == s.expected);
    }
}

TEST_F(GroupTest, FocusWrapsWhenAllowedAndSkipsHiddenAndDisabledObjects) {
    // Wrapping is on without being asked for: a step back from item 0 lands on item 3.
    lv_group_focus_prev(group);
    EXPECT_EQ(focused_index(), 3);
    lv_group_focus_next(group);
    EXPECT_EQ(focused_index(), 0);
    lv_obj_add_flag(items[1], LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_state(items[2], LV_STATE_DISABLED);
    lv_group_focus_next(group);
    EXPECT_EQ(focused_index(), 3);
    // Only stepping skips such objects; naming the hidden item directly still focuses it.
    lv_group_focus_obj(items[1]);
    EXPECT_EQ(focused_index(), 1);
}

// Slot 0 counts focus gained and slot 1 counts any other event, so it is registered for FOCUSED
// and DEFOCUSED alone.
void count_focus(lv_event_t* e) {
    auto* counts = static_cast<int*>(lv_event_get_user_data(e));
    counts[lv_event_get_code(e) == LV_EVENT_FOCUSED ? 0 : 1]++;
}

TEST_F(GroupTest, FocusEventsEditingFreezeAndRemoval) {
    int counts[2] = {0, 0};
    // The callbacks come after SetUp has given item 0 the focus, so that first focus is not
    // counted. The single step below then gives one loss (item 0) and one gain (item 1).
    for(lv_obj_t* it : items) {
        lv_obj_add_event_cb(it, count_focus, LV_EVENT_FOCUSED, counts);
        lv_obj_add_event_cb(it, count_focus, LV_EVENT_DEFOCUSED, counts);
    }
    lv_group_focus_next(group);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);

    lv_group_set_editing(group, true);
    EXPECT_TRUE(lv_obj_has_state(items[1], LV_STATE_FOCUSED | LV_STATE_EDITED));
    lv_group_set_editing(group, false);
    EXPECT_FALSE(lv_obj_has_state(items[1], LV_STATE_EDITED));

    lv_group_focus_freeze(group, true);
    // A frozen group ignores the step, so the focus stays on item 1.
    lv_group_focus_next(group);
    EXPECT_EQ(focused_index(), 1);
    lv_group_focus_freeze(group, false);

    /* Deleting the focused object hands the focus back (the default refocus policy). */
    lv_obj_delete(items[1]);
    // The object is gone, and focused_index still compares against this slot.
    items[1] = nullptr;
    EXPECT_EQ(focused_index(), 0);
    EXPECT_EQ(lv_group_get_obj_count(group), 3u);
    lv_group_delete(group);
    // The objects outlive their group, but must lose both the focus state and the link to it.
    EXPECT_FALSE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
    EXPECT_EQ(lv_obj_get_group(items[0]), nullptr);
}

/* A list 30 px tall (inside 2 px padding) of ten 10 px items that scroll into view on focus. */
class ScrollTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        // 34 px less 2 px padding on both sides leaves a 30 px view. The ten items take 100 px, so
        // the furthest scroll is 100 - 30 = 70, the limit the tests below expect.
        list = box(screen, 50, 34, 10, 10);
        lv_obj_set_style_pad_all(list, 2, 0);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        group = lv_group_create();
        lv_group_set_wrap(group, false);
        for(int i = 0; i < 10; i++) {
            items[i] = box(list, LV_PCT(100), 10);
            lv_obj_add_flag(items[i], LV_OBJ_FLAG_SCROLL_ON_FOCUS);
            lv_group_add_obj(group, items[i]);
        }
        // Coordinates are only valid after a layout pass, and the tests read them straight away.
        lv_obj_update_layout(list);
    }

    // Checks the full height of the item against the view inside the padding; the horizontal
    // position is not looked at.
    bool inside_list(const lv_obj_t* item) {
        lv_area_t view;
        lv_obj_get_content_coords(list, &view);
        return item->coords.y1 >= view.y1 && item->coords.y2 <= view.y2;
    }

    lv_obj_t* list = nullptr;
    lv_group_t* group = nullptr;
    lv_obj_t* items[10] = {};
};

TEST_F(ScrollTest, FocusScrollsTheFocusedItemIntoTheList) {
    // Starts at 1 because item 0 got the focus when it was added.
    for(int i = 1; i < 10; i++) {
        lv_group_focus_next(group);
        // Gives the scroll animation time to finish before the position is checked.
        run_for(500, 10);
        EXPECT_TRUE(inside_list(items[i])) << "item " << i;
    }
    EXPECT_EQ(lv_obj_get_scroll_y(list), 70);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
    for(int i = 8; i >= 0; i--) {
        lv_group_focus_prev(group);
        run_for(500, 10);
        EXPECT_TRUE(inside_list(items[i])) << "item " << i;
    }
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
}

void instant_scroll(lv_event_t* e) {
    lv_anim_t* a = lv_event_get_scroll_anim(e);
    // There is no animation to shorten when the scroll is immediate.
    if(a) lv_anim_set_duration(a, 0);
}

void count_scroll_end(lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; }

TEST_F(ScrollTest, AZeroDurationScrollLandsAtTheNextAnimationStep) {
    lv_obj_add_event_cb(list, instant_scroll, LV_EVENT_SCROLL_BEGIN, nullptr);
    int ends = 0;
    lv_obj_add_event_cb(list, count_scroll_end, LV_EVENT_SCROLL_END, &ends);
    for(int i = 0; i < 3; i++) lv_group_focus_next(group);
    // Even with no duration the scroll is still pending here; it is carried out when the
    // animations next run.
    EXPECT_TRUE(lv_obj_is_scrolling(list));
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_FALSE(lv_obj_is_scrolling(list));
    EXPECT_TRUE(inside_list(items[3]));
    // Items 1 and 2 were already in view. Item 3 ends at 40 in a 30 px view, so 10 px of scroll is
    // enough.
    EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
    EXPECT_GE(ends, 1);
}

TEST_F(ScrollTest, CentreSnappingCentresTheFocusedItem) {
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    lv_group_focus_obj(items[5]);
    run_for(500, 10);
    lv_area_t view;
    lv_obj_get_content_coords(list, &view);
    // The item and the view both have an even height, so their halved sums round the same way and
    // can be compared exactly.
    EXPECT_EQ((items[5]->coords.y1 + items[5]->coords.y2) / 2, (view.y1 + view.y2) / 2);
    /* Snapping may scroll before the first item to centre it. */
    lv_obj_scroll_to_view(items[0], LV_ANIM_OFF);
    // Item 0 has its middle at 5 and the view at 15, so centring needs 5 - 15 = -10, which leaves
    // 10 px empty above it.
    EXPECT_EQ(lv_obj_get_scroll_y(list), -10);
}

TEST_F(ScrollTest, BoundedScrollStaysWithinTheContent) {
    // A positive distance moves the content down, towards the start. The list is already there, so
    // nothing moves; negative distances raise the scroll offset.
    lv_obj_scroll_by_bounded(list, 0, 20, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    lv_obj_scroll_by_bounded(list, 0, -30, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    // Item 3 starts at 30 in the content; 30 px of scroll puts it at the 2 px padding. Its width
    // is 50 - 4 = 46.
    EXPECT_EQ(rect_in(items[3], list), (Rect{2, 2, 46, 10}));
    lv_obj_scroll_by_bounded(list, 0, -500, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 70);
    EXPECT_EQ(lv_obj_get_scroll_top(list), 70);
    // Unlike the calls above, this takes the target offset and not a distance.
    lv_obj_scroll_to_y(list, 15, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 15);
    lv_obj_scroll_to_y(list, 0, LV_ANIM_ON);
    run_for(500, 10);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
}

TEST_F(ScrollTest, ScrollDirectionLimitsScrollingIntoView) {
    lv_obj_set_scroll_dir(list, LV_DIR_HOR);
    lv_obj_scroll_to_view(items[9], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    // Vertical scrolling is allowed again, so that only the missing SCROLLABLE flag can hold the
    // list still.
    lv_obj_set_scroll_dir(list, LV_DIR_VER);
    lv_obj_remove_flag(list, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_scroll_to_view(items[9], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
}

TEST_F(ScrollTest, ScrollbarModes) {
    lv_obj_set_style_width(list, 3, LV_PART_SCROLLBAR);
    // With vertical scrolling only, the horizontal bar must stay empty in each case. An empty area
    // is one whose x2 lies left of x1.
    lv_obj_set_scroll_dir(list, LV_DIR_VER);
    lv_area_t hor, ver;
    const struct {
        lv_scrollbar_mode_t mode;
        bool overflowing;
        bool shown;
    } cases[] = {
        {LV_SCROLLBAR_MODE_OFF, true, false},     {LV_SCROLLBAR_MODE_ON, false, true},
        {LV_SCROLLBAR_MODE_AUTO, true, true},     {LV_SCROLLBAR_MODE_AUTO, false, false},
        {LV_SCROLLBAR_MODE_ACTIVE, true, false},
    };
    for(const auto& c : cases) {
        // The items take 100 px: they overflow a height of 34 but not one of 200. ACTIVE shows no
        // bar in the table because no scroll is under way.
        lv_obj_set_height(list, c.overflowing ? 34 : 200);
        lv_obj_update_layout(list);
        lv_obj_set_scrollbar_mode(list, c.mode);
        lv_obj_get_scrollbar_area(list, &hor, &ver);
        EXPECT_EQ(ver.x2 >= ver.x1, c.shown) << "mode " << c.mode << (c.overflowing ? " overflowing" : "");
        EXPECT_LT(hor.x2, hor.x1);
    }
    /* The thumb shows the visible share at the scrolled position. */
    lv_obj_set_height(list, 34);
    // The last case left the mode at ACTIVE, which would hide the bar of a resting list.
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_AUTO);
    lv_obj_scroll_by_bounded(list, 0, -70, LV_ANIM_OFF);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_EQ(ver.x2, list->coords.x2);
    // Coordinates are inclusive, so a 3 px bar spans x2 - 2 to x2.
    EXPECT_EQ(ver.x1, list->coords.x2 - 2);
    // Scrolled to the end, the thumb touches the bottom edge.
    EXPECT_EQ(ver.y2, list->coords.y2);
    // The track is 34 px and the content with its padding 100 + 4 = 104 px, so the thumb is 34 *
    // 34 / 104 = 11 px after integer division.
    EXPECT_EQ(lv_area_get_height(&ver), 34 * 34 / 104);
    /* Collapsed to no height, the bar has no track even when forced on. */
    lv_obj_scroll_to_y(list, 0, LV_ANIM_OFF);
    lv_obj_set_height(list, 0);
    lv_obj_update_layout(list);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_ON);
    lv_obj_get_scrollbar_area(list, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);
    EXPECT_LT(ver.y2, ver.y1);
}

}  // namespace
