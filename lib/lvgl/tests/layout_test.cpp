/*
 * Checks LVGL's layout by building small object trees and comparing the rectangles they end up
 * with against numbers worked out by hand. Flex layout is driven by a table: FlexTable turns each
 * FlexCase into a container with children, lays it out and compares child by child. The other
 * tests use the LvTest fixture and its screen for alignment, floating objects, content sizes, size
 * limits and the events that report changes. Setters only take note of a change, so
 * lv_obj_update_layout has to run before a rectangle is read. Rectangles from rect_in count from
 * the outer corner of the given object, so its padding is part of them.
 */
#include "lv_test_fixture.h"

#include <vector>

namespace {

// One child of a flex container. The table fills it by position, so the order of the fields
// matters: {10, 10, 0, 0, 0, 3, 0} is a 10 x 10 item with a right margin of 3. New fields belong
// at the end.
struct Item {
    int32_t w, h;
    uint8_t grow = 0;
    int32_t ml = 0, mt = 0, mr = 0, mb = 0; /* margins */
    lv_obj_flag_t flags = 0;
    int32_t max_w = LV_COORD_MAX;
    int32_t inner_w = 0, inner_h = 0; /* a fixed child inside; the item is then content-sized */
};

// Both sizes are LV_SIZE_CONTENT, so the item takes the size of the fixed child that FlexTable
// puts inside: content_item(12, 7) ends up 12 x 7.
Item content_item(int32_t inner_w, int32_t inner_h) {
    return {LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, 0, 0, 0, 0, LV_COORD_MAX, inner_w, inner_h};
}

// One container, its children and the result. The vector expected needs an entry for every item,
// also for hidden ones, because the two are compared index by index.
struct FlexCase {
    const char* name;
    lv_flex_flow_t flow;
    lv_flex_align_t main, cross, track;
    int32_t gap_col, gap_row;
    std::vector<Item> items;
    std::vector<Rect> expected; /* relative to the container, in child order */
    int32_t cont_w = 100, cont_h = 40, pad = 0;
    Rect cont_expected = {0, 0, 0, 0}; /* checked when w is set */
};

const lv_flex_flow_t ROW = LV_FLEX_FLOW_ROW;
const lv_flex_flow_t COL = LV_FLEX_FLOW_COLUMN;
const lv_flex_align_t S = LV_FLEX_ALIGN_START, E = LV_FLEX_ALIGN_END, C = LV_FLEX_ALIGN_CENTER;

// Divisions round down. Three 10-wide items in 100 leave 70: "space around" gives each 23, with 11
// before the first, so they sit at 11, 44 and 77; "space evenly" has four gaps of 17. Growing
// items give up their own width: beside a 20-wide item, weights 1 and 2 share 80 as 26 and 54, the
// last one taking the rest. Margins add to the gap: with a gap of 4 and a top margin of -2, the
// second 10-high item starts at 12.
const FlexCase kFlexCases[] = {
    {"row from the start with a column gap", ROW, S, S, S, 5, 0,
     {{10, 10}, {10, 10}, {10, 10}}, {{0, 0, 10, 10}, {15, 0, 10, 10}, {30, 0, 10, 10}}},
    {"row to the end", ROW, E, S, S, 5, 0,
     {{10, 10}, {10, 10}, {10, 10}}, {{60, 0, 10, 10}, {75, 0, 10, 10}, {90, 0, 10, 10}}},
    /* A single track is as high as its tallest item: items centre within it. */
    {"row centred on both axes", ROW, C, C, S, 5, 0,
     {{10, 10}, {20, 20}}, {{32, 5, 10, 10}, {47, 0, 20, 20}}},
    {"space between", ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, S, S, 0, 0,
     {{10, 10}, {10, 10}, {10, 10}}, {{0, 0, 10, 10}, {45, 0, 10, 10}, {90, 0, 10, 10}}},
    {"space around", ROW, LV_FLEX_ALIGN_SPACE_AROUND, S, S, 0, 0,
     {{10, 10}, {10, 10}, {10, 10}}, {{11, 0, 10, 10}, {44, 0, 10, 10}, {77, 0, 10, 10}}},
    {"space evenly", ROW, LV_FLEX_ALIGN_SPACE_EVENLY, S, S, 0, 0,
     {{10, 10}, {10, 10}, {10, 10}}, {{17, 0, 10, 10}, {44, 0, 10, 10}, {71, 0, 10, 10}}},
    {"space between keeps a single item at the start", ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, S, S, 0, 0,
     {{10, 10}}, {{0, 0, 10, 10}}},
    {"grow shares the free space by weight", ROW, S, S, S, 0, 0,
     {{20, 10}, {5, 10, 1}, {5, 10, 2}}, {{0, 0, 20, 10}, {20, 0, 26, 10}, {46, 0, 54, 10}}},
    {"grow stays within the maximum width", ROW, S, S, S, 0, 0,
     {{5, 10, 1, 0, 0, 0, 0, 0, 20}, {5, 10, 1}}, {{0, 0, 20, 10}, {20, 0, 80, 10}}},
    {"grow after gaps and margins", ROW, S, S, S, 4, 0,
     {{10, 10, 0, 0, 0, 3, 0}, {5, 10, 1}}, {{0, 0, 10, 10}, {17, 0, 83, 10}}},
    {"row reversed", LV_FLEX_FLOW_ROW_REVERSE, S, S, S, 0, 0,
     {{10, 10}, {20, 10}, {30, 10}}, {{50, 0, 10, 10}, {30, 0, 20, 10}, {0, 0, 30, 10}}},
    {"column reversed from the start", LV_FLEX_FLOW_COLUMN_REVERSE, S, S, S, 0, 2,
     {{10, 10}, {10, 5}}, {{0, 7, 10, 10}, {0, 0, 10, 5}}},
    {"column with a negative margin", COL, S, S, S, 0, 4,
     {{20, 10}, {20, 10, 0, 0, -2}, {20, 10}}, {{0, 0, 20, 10}, {0, 12, 20, 10}, {0, 26, 20, 10}}},
    {"column at the cross end of its own track", COL, S, E, S, 0, 0,
     {{20, 10, 0, 0, 0, 3, 0}}, {{0, 0, 20, 10}}},
    {"cross centre counts the margins", ROW, S, C, S, 0, 0,
     {{10, 10, 0, 0, 4, 0, 0}}, {{0, 4, 10, 10}}},
    {"negative side margins overlap neighbours", ROW, S, S, S, 0, 0,
     {{10, 10}, {10, 10, 0, -3, 0, -3, 0}, {10, 10}}, {{0, 0, 10, 10}, {7, 0, 10, 10}, {14, 0, 10, 10}}},
    {"hidden and layout-ignoring children are left out", ROW, S, S, S, 0, 0,
     {{10, 10}, {10, 10, 0, 0, 0, 0, 0, LV_OBJ_FLAG_HIDDEN}, {10, 10, 0, 0, 0, 0, 0, LV_OBJ_FLAG_IGNORE_LAYOUT},
      {10, 10}},
     {{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, {10, 0, 10, 10}}},
    {"wrap starts a new track", LV_FLEX_FLOW_ROW_WRAP, S, S, S, 5, 2,
     {{30, 10}, {30, 10}, {30, 10}, {30, 10}},
     {{0, 0, 30, 10}, {35, 0, 30, 10}, {70, 0, 30, 10}, {0, 12, 30, 10}}},
    {"tracks centred across", LV_FLEX_FLOW_ROW_WRAP, S, S, C, 5, 2,
     {{30, 10}, {30, 10}, {30, 10}, {30, 10}},
     {{0, 9, 30, 10}, {35, 9, 30, 10}, {70, 9, 30, 10}, {0, 21, 30, 10}}},
    {"an item may ask for a new track", LV_FLEX_FLOW_ROW_WRAP, S, S, S, 0, 0,
     {{10, 10}, {10, 10, 0, 0, 0, 0, 0, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK}}, {{0, 0, 10, 10}, {0, 10, 10, 10}}},
    {"content-sized container wraps its items", ROW, S, S, S, 3, 0,
     {{10, 10}, {20, 6}}, {{0, 0, 10, 10}, {13, 0, 20, 6}}, LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, {0, 0, 33, 10}},
    {"content-sized items take their children's size", ROW, S, C, S, 2, 0,
     {content_item(12, 7), {10, 10}, content_item(5, 20)}, {{0, 6, 12, 7}, {14, 5, 10, 10}, {26, 0, 5, 20}}},
    {"padding moves the content", ROW, S, S, S, 0, 0,
     {{10, 10}}, {{5, 5, 10, 10}}, 100, 40, 5},
};

// Works without the fixture and so starts and ends LVGL itself.
TEST(FlexTable, ChildRectangles) {
    lv_init();
    lv_display_t* disp = lv_display_create(160, 80);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    for(const FlexCase& c : kFlexCases) {
        // Each case gets a container of its own, deleted at the end of the round, so no case sees
        // the children or styles of another.
        lv_obj_t* cont = lv_obj_create(screen);
        lv_obj_set_size(cont, c.cont_w, c.cont_h);
        lv_obj_set_style_pad_all(cont, c.pad, 0);
        lv_obj_set_flex_flow(cont, c.flow);
        lv_obj_set_flex_align(cont, c.main, c.cross, c.track);
        lv_obj_set_style_pad_column(cont, c.gap_col, 0);
        lv_obj_set_style_pad_row(cont, c.gap_row, 0);
        std::vector<lv_obj_t*> kids;
        for(const Item& it : c.items) {
            lv_obj_t* k = lv_obj_create(cont);
            lv_obj_set_size(k, it.w, it.h);
            lv_obj_set_flex_grow(k, it.grow);
            lv_obj_set_style_margin_left(k, it.ml, 0);
            lv_obj_set_style_margin_top(k, it.mt, 0);
            lv_obj_set_style_margin_right(k, it.mr, 0);
            lv_obj_set_style_margin_bottom(k, it.mb, 0);
            lv_obj_set_style_max_width(k, it.max_w, 0);
            lv_obj_add_flag(k, it.flags);
            // Only items from content_item have an inner child; for the others the size set above
            // stands.
            if(it.inner_w) {
                lv_obj_t* inner = lv_obj_create(k);
                lv_obj_set_size(inner, it.inner_w, it.inner_h);
            }
            kids.push_back(k);
        }
        // Styles, flags and children are all in place by now, so one pass has to reach the final
        // result.
        lv_obj_update_layout(cont);
        // Every child is in kids, also hidden and layout-ignoring ones, which keep their place at
        // (0, 0).
        for(size_t i = 0; i < kids.size(); i++) {
            EXPECT_EQ(rect_in(kids[i], cont), c.expected[i]) << c.name << ", child " << i;
        }
        // A width of 0 means that the case does not check its container. This rectangle counts
        // from the screen, unlike those of the children.
        if(c.cont_expected.w) {
            EXPECT_EQ(rect_in(cont, screen), c.cont_expected) << c.name;
        }
        lv_obj_delete(cont);
    }
    lv_deinit();
}

using LayoutTest = LvTest;

// With 5 pixels of padding the 100 x 50 parent has a content area of 90 x 40. Centring the 10 x 10
// child with the offset (2, 3) gives 5 + (90 - 10) / 2 + 2 = 47 and 5 + (40 - 10) / 2 + 3 = 23.
TEST_F(LayoutTest, NineAlignmentsInsideTheContentArea) {
    lv_obj_t* parent = box(screen, 100, 50);
    lv_obj_set_style_pad_all(parent, 5, 0);
    lv_obj_t* child = box(parent, 10, 10);
    const struct {
        lv_align_t align;
        int32_t x, y;
    } cases[] = {
        {LV_ALIGN_DEFAULT, 7, 8},     {LV_ALIGN_TOP_LEFT, 7, 8},      {LV_ALIGN_TOP_MID, 47, 8},
        {LV_ALIGN_TOP_RIGHT, 87, 8},  {LV_ALIGN_LEFT_MID, 7, 23},     {LV_ALIGN_CENTER, 47, 23},
        {LV_ALIGN_RIGHT_MID, 87, 23}, {LV_ALIGN_BOTTOM_LEFT, 7, 38},  {LV_ALIGN_BOTTOM_MID, 47, 38},
        {LV_ALIGN_BOTTOM_RIGHT, 87, 38},
    };
    for(const auto& c : cases) {
        lv_obj_align(child, c.align, 2, 3);
        lv_obj_update_layout(parent);
        EXPECT_EQ(rect_in(child, parent), (Rect{c.x, c.y, 10, 10})) << "align " << c.align;
        // lv_obj_get_x counts from the content area, rect_in from the parent's outer edge; the
        // padding of 5 is the difference.
        EXPECT_EQ(lv_obj_get_x(child), c.x - 5);
    }
    // Translation comes on top of the alignment: the centred x of 45 becomes 49, and y stays at
    // 20.
    lv_obj_set_style_translate_x(child, 4, 0);
    lv_obj_align(child, LV_ALIGN_CENTER, 0, 0);
    lv_obj_update_layout(parent);
    EXPECT_EQ(rect_in(child, parent), (Rect{49, 20, 10, 10}));
    lv_obj_set_style_translate_x(child, 0, 0);
    // Percentages in an offset are shares of the parent's content area: 50 % of 90 is 45, and -25
    // % of 40 is -10. With the padding that makes (50, -5).
    lv_obj_align(child, LV_ALIGN_TOP_LEFT, LV_PCT(50), LV_PCT(-25));
    lv_obj_update_layout(parent);
    EXPECT_EQ(rect_in(child, parent), (Rect{50, -5, 10, 10}));
}

TEST_F(LayoutTest, AlignToPlacesBesideTheBaseOnce) {
    // The base covers 20 x 10 pixels from (30, 20). The 6 x 4 object to its left, centred, thus
    // stands at 30 - 6 = 24 and 20 + (10 - 4) / 2 = 23. The table leaves out the offset (1, -1),
    // which the check adds.
    lv_obj_t* base = box(screen, 20, 10, 30, 20);
    lv_obj_t* obj = box(screen, 6, 4);
    const struct {
        lv_align_t align;
        int32_t x, y;
    } cases[] = {
        {LV_ALIGN_OUT_LEFT_MID, 24, 23},   {LV_ALIGN_OUT_RIGHT_TOP, 50, 20},  {LV_ALIGN_OUT_TOP_MID, 37, 16},
        {LV_ALIGN_OUT_BOTTOM_RIGHT, 44, 30}, {LV_ALIGN_OUT_LEFT_BOTTOM, 24, 26}, {LV_ALIGN_CENTER, 37, 23},
        {LV_ALIGN_OUT_TOP_LEFT, 30, 16},   {LV_ALIGN_OUT_RIGHT_BOTTOM, 50, 26},
    };
    for(const auto& c : cases) {
        lv_obj_align_to(obj, base, c.align, 1, -1);
        lv_obj_update_layout(obj);
        EXPECT_EQ(rect_in(obj, screen), (Rect{c.x + 1, c.y - 1, 6, 4})) << "align " << c.align;
    }
    // lv_obj_align_to works out a position once and keeps no tie to the base. After the base
    // moves, the object is still where the last case put it: (50, 26) plus (1, -1).
    lv_obj_set_pos(base, 0, 0);
    lv_obj_update_layout(obj);
    EXPECT_EQ(rect_in(obj, screen), (Rect{51, 25, 6, 4}));
}

// Passed to realign_once as user data: what to place, beside what, and how often it was done.
struct Fader {
    lv_obj_t* obj;
    lv_obj_t* target;
    int realigned = 0;
};

// Places the object again from inside the event and then takes itself off the sender, so that the
// layout its own change causes does not call it again. The removal names both the callback and f,
// so another registration with other user data would stay.
void realign_once(lv_event_t* e) {
    auto* f = static_cast<Fader*>(lv_event_get_user_data(e));
    lv_obj_align_to(f->obj, f->target, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    f->realigned++;
    lv_obj_remove_event_cb_with_user_data(lv_event_get_current_target_obj(e), realign_once, f);
}

TEST_F(LayoutTest, AlignToFromALayoutChangedCallbackFollowsTheNewLayout) {
    lv_obj_t* row = box(screen, 100, 20);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_t* target = box(row, 10, 10);
    Fader f = {box(row, 4, 6), target};
    // Floating takes the object out of the flex row. Otherwise it would share the centring, and
    // the target would not stand at (100 - 10) / 2 = 45 with its right edge at 55.
    lv_obj_add_flag(f.obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_align_to(f.obj, target, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    lv_obj_update_layout(row);
    EXPECT_EQ(rect_in(f.obj, row), (Rect{55, 7, 4, 6}));

    lv_obj_add_event_cb(row, realign_once, LV_EVENT_LAYOUT_CHANGED, &f);
    // The wider target moves to 35 and ends at 65. The object has to follow within the same
    // lv_obj_update_layout call, although its new place is only asked for while the layout is
    // being reported.
    lv_obj_set_width(target, 30);
    lv_obj_update_layout(row);
    EXPECT_EQ(f.realigned, 1);
    EXPECT_EQ(rect_in(target, row), (Rect{35, 5, 30, 10}));
    EXPECT_EQ(rect_in(f.obj, row), (Rect{65, 7, 4, 6}));
    EXPECT_EQ(lv_obj_get_event_count(row), 0u);
}

TEST_F(LayoutTest, FloatingObjectsIgnoreScrollingAndLayout) {
    lv_obj_t* parent = box(screen, 50, 20);
    lv_obj_set_flex_flow(parent, LV_FLEX_FLOW_ROW);
    // At 40 high in a parent of 20 this item leaves room to scroll. The scroll of -10 moves it up,
    // while the floating object keeps its own position (30, 2).
    lv_obj_t* item = box(parent, 10, 40);
    lv_obj_t* floating = box(parent, 5, 5, 30, 2);
    lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
    lv_obj_update_layout(parent);
    lv_obj_scroll_by(parent, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(rect_in(item, parent), (Rect{0, -10, 10, 40}));
    EXPECT_EQ(rect_in(floating, parent), (Rect{30, 2, 5, 5}));
}

TEST_F(LayoutTest, ContentSizeFollowsChildrenAndPadding) {
    lv_obj_t* obj = lv_obj_create(screen);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(obj, 2, 0);
    // The first box reaches 5 + 10 = 15 to the right and the second 20 + 4 = 24 down. With 2
    // pixels of padding on each side that makes 19 x 28.
    box(obj, 10, 10, 5, 5);
    box(obj, 4, 4, 0, 20);
    lv_obj_t* hidden = box(obj, 100, 100);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    // A width in percent depends on the parent's width, so it cannot help to decide it: this child
    // would otherwise make the parent wider. The hidden one counts for nothing either.
    lv_obj_t* pct = box(obj, LV_PCT(200), 5);
    (void)pct;
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(obj), 19);
    EXPECT_EQ(lv_obj_get_height(obj), 28);
}

TEST_F(LayoutTest, SizeLimitsAndPercentages) {
    lv_obj_t* parent = box(screen, 100, 60);
    // Only the sides are padded, so percentages refer to 80 across and the full 60 down: half is
    // 40 x 30.
    lv_obj_set_style_pad_hor(parent, 10, 0);
    lv_obj_t* half = box(parent, LV_PCT(50), LV_PCT(50));
    lv_obj_t* capped = lv_obj_create(parent);
    lv_obj_set_size(capped, LV_SIZE_CONTENT, 5);
    // The limit is a share of the parent's content width too: 60 % of 80 is 48, less than the 70
    // the child inside asks for.
    lv_obj_set_style_max_width(capped, LV_PCT(60), 0);
    box(capped, 70, 2);
    lv_obj_t* min_wins = box(parent, 5, 5);
    // When the limits contradict each other the minimum wins: 30, not 20.
    lv_obj_set_style_min_width(min_wins, 30, 0);
    lv_obj_set_style_max_width(min_wins, 20, 0);
    lv_obj_update_layout(parent);
    EXPECT_EQ(lv_obj_get_width(half), 40);
    EXPECT_EQ(lv_obj_get_height(half), 30);
    EXPECT_EQ(lv_obj_get_width(capped), 48);
    EXPECT_EQ(lv_obj_get_width(min_wins), 30);
    // Percentages are worked out again when the parent changes: 60 less the padding is 40, and
    // half of it 20.
    lv_obj_set_width(parent, 60);
    lv_obj_update_layout(parent);
    EXPECT_EQ(lv_obj_get_width(half), 20);
}

/* A class whose own content (text, image) measures 30 x 8: the hook the drawing layer fills. */
void self_size_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; any result but LV_RESULT_OK ends the handling here,
    // before the object's data is used.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_GET_SELF_SIZE) return;
    lv_point_t* p = lv_event_get_self_size_info(e);
    // Only raises the size already in the event, so a larger one found by the base class stays.
    p->x = p->x > 30 ? p->x : 30;
    p->y = p->y > 8 ? p->y : 8;
}

// Content size is the default in both directions, so a new object asks for its own size without
// any size being set on it.
const lv_obj_class_t sized_class = {
    .base_class = &lv_obj_class,
    .event_cb = self_size_event,
    .name = "self-sized",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
};

TEST_F(LayoutTest, ContentSizeIncludesTheObjectsOwnSize) {
    // Objects of a custom class are made in two steps: this call allocates, and
    // lv_obj_class_init_obj then runs the constructors and makes the object ready for use.
    lv_obj_t* obj = lv_obj_class_create_obj(&sized_class, screen);
    lv_obj_class_init_obj(obj);
    lv_obj_set_style_pad_all(obj, 1, 0);
    lv_obj_update_layout(obj);
    EXPECT_EQ(rect_in(obj, screen), (Rect{0, 0, 32, 10}));
    // Each side takes the larger of the object's own size and its children, and then the padding.
    // The width becomes 40 + 2 = 42, while the height keeps its own 8 + 2 = 10 over the 2-high
    // child.
    box(obj, 40, 2);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(obj), 42);
    EXPECT_EQ(lv_obj_get_height(obj), 10);
}

// Adds one to the int given as user data; serves both the layout and the size events.
void count_layout(lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; }

TEST_F(LayoutTest, FlexContainersReportLayoutChanges) {
    lv_obj_t* cont = box(screen, 100, 20);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW);
    int changes = 0;
    lv_obj_add_event_cb(cont, count_layout, LV_EVENT_LAYOUT_CHANGED, &changes);
    lv_obj_t* a = box(cont, 10, 10);
    lv_obj_t* b = box(cont, 10, 10);
    lv_obj_update_layout(cont);
    // One update may report more than once, so only at least one report is asked for. The exact
    // count is checked where nothing changed: it must be 0.
    EXPECT_GE(changes, 1);
    changes = 0;
    lv_obj_update_layout(cont);
    EXPECT_EQ(changes, 0);
    lv_obj_set_width(a, 30);
    lv_obj_update_layout(cont);
    EXPECT_GE(changes, 1);
    EXPECT_EQ(rect_in(b, cont), (Rect{30, 0, 10, 10}));
    // The growing item takes what the first one leaves: 100 - 30 = 70.
    lv_obj_set_flex_grow(b, 1);
    lv_obj_update_layout(cont);
    EXPECT_EQ(rect_in(b, cont), (Rect{30, 0, 70, 10}));
}

TEST_F(LayoutTest, SizeChangesAreReported) {
    lv_obj_t* obj = box(screen, 10, 10);
    // The first layout runs before the callback is added, so that settling the initial size is not
    // counted.
    lv_obj_update_layout(obj);
    int changes = 0;
    lv_obj_add_event_cb(obj, count_layout, LV_EVENT_SIZE_CHANGED, &changes);
    lv_obj_set_width(obj, 12);
    lv_obj_update_layout(obj);
    // A move alone must not report a size change: the count stays at the one from the new width.
    lv_obj_set_pos(obj, 3, 3);
    lv_obj_update_layout(obj);
    EXPECT_EQ(changes, 1);
}

}  // namespace
