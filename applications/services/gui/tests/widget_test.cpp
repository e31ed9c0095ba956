// The widget base: the input walk down a widget tree, the default scroll step on each display,
// the alignment bits, the setters that map onto the toolkit, and misuse.

#include "widget.h"

#include "lvgl_runtime.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Names of the probes in the order they were offered the event. It has to be cleared before each
// feed.
std::vector<std::string> g_seen;

// A widget that records what it is offered and consumes when told to.
struct Probe {
    const char* name;
    // Returned by the handler as its verdict on the event.
    bool consume;
};

// Finds its Probe through the object's user data, so it must be installed only on widgets made by
// probe().
bool probe_input(Widget* widget, const InputEvent* event) {
    (void)event;
    auto* probe = static_cast<Probe*>(lv_obj_get_user_data(&widget->base));
    // Recorded before the verdict, so a probe that declines the event is listed as well.
    g_seen.emplace_back(probe->name);
    return probe->consume;
}

// The widget keeps just the pointer, so the Probe must stay at its address for as long as input
// may reach the widget.
Widget* probe(Widget* parent, Probe* probe) {
    Widget* widget = widget_alloc(parent);
    lv_obj_set_user_data(&widget->base, probe);
    widget_set_input_feed_callback(widget, probe_input);
    return widget;
}

class WidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lvgl_test::start(); }

    // Runs `body` with a 160 x 80 and a 72 x 16 display's screens as parents, under the lock.
    static void with_screens(const std::function<void(Widget* back, Widget* front)>& body) {
        lvgl_test::run([&] {
            lv_lock();
            // The heights make the scroll steps easy to tell apart: 80 / 8 = 10 pixels on this
            // display and 16 / 8 = 2 on the other.
            lv_display_t* back = lv_display_create(160, 80);
            lv_display_t* front = lv_display_create(72, 16);
            // Screens are plain toolkit objects without an input_feed_callback. The casts hold for
            // using them as parents, where the pointer is turned back into an lv_obj_t, but
            // widget_input must not be called on them.
            body(reinterpret_cast<Widget*>(lv_display_get_screen_active(back)),
                 reinterpret_cast<Widget*>(lv_display_get_screen_active(front)));
            lv_display_delete(front);
            lv_display_delete(back);
            lv_unlock();
        });
    }
};

// Ok is not a scroll key, so in the tree cases a true result can come only from a probe.
constexpr InputEvent kShortOk{InputKeyOk, InputTypeShort, 0, 1};

TEST_F(WidgetTest, InputWalksTheTreeAsTheCasesSay) {
    struct Case {
        const char* what;
        // Builds the tree under `root` (a plain widget) and returns the widget fed the event.
        std::function<Widget*(Widget* root, std::vector<Probe>& probes)> build;
        // Probe names expected in g_seen, in the order of the walk.
        std::vector<std::string> seen;
        bool consumed;
    };
    const Case cases[] = {
        {"a consuming handler hides the event from the children",
         [](Widget* root, std::vector<Probe>& p) {
             // Each probe lives in a slot of the case's vector, which is not resized while the
             // tree exists, so its address stays valid.
             Widget* parent = probe(root, &(p[0] = Probe{"parent", true}));
             probe(parent, &(p[1] = Probe{"child", true}));
             return parent;
         },
         {"parent"}, true},
        {"a hidden parent hides the event from a visible child",
         [](Widget* root, std::vector<Probe>& p) {
             Widget* parent = probe(root, &(p[0] = Probe{"parent", false}));
             probe(parent, &(p[1] = Probe{"child", true}));
             // The child keeps its own visible state; the walk ends at the parent before either
             // handler is called.
             widget_set_visible(parent, false);
             return parent;
         },
         {}, false},
        {"every child gets the event after a sibling consumed it",
         [](Widget* root, std::vector<Probe>& p) {
             Widget* parent = probe(root, &(p[0] = Probe{"parent", false}));
             // This probe consumes the event, yet "second" is still offered it, and the combined
             // result stays true although "second" returns false.
             probe(parent, &(p[1] = Probe{"first", true}));
             probe(parent, &(p[2] = Probe{"second", false}));
             return parent;
         },
         {"parent", "first", "second"}, true},
        {"children that are not widgets are skipped with their subtrees",
         [](Widget* root, std::vector<Probe>& p) {
             Widget* parent = probe(root, &(p[0] = Probe{"parent", false}));
             // A plain object is not of the "widget" class, so the walk neither offers it the
             // event nor goes down to the probe below it.
             lv_obj_t* plain = lv_obj_create(&parent->base);
             probe(reinterpret_cast<Widget*>(plain), &(p[1] = Probe{"under a plain object", true}));
             probe(parent, &(p[2] = Probe{"widget child", false}));
             return parent;
         },
         {"parent", "widget child"}, false},
        {"a widget without a handler passes the event down",
         [](Widget* root, std::vector<Probe>& p) {
             // No handler is set here, so the walk goes straight to the children.
             Widget* parent = widget_alloc(root);
             probe(parent, &(p[0] = Probe{"child", true}));
             return parent;
         },
         {"child"}, true},
    };
    with_screens([&](Widget* back, Widget*) {
        for (const Case& c : cases) {
            // Sized before the tree is built because the widgets keep addresses into it. The
            // largest case uses three of the four slots.
            std::vector<Probe> probes(4);
            Widget* root = widget_alloc(back);
            Widget* fed = c.build(root, probes);
            g_seen.clear();
            EXPECT_EQ(widget_input(fed, &kShortOk), c.consumed) << c.what;
            EXPECT_EQ(g_seen, c.seen) << c.what;
            // Deletes the whole tree, the fed widget included, before the probes go out of scope.
            widget_free(root);
        }
    });
}

TEST_F(WidgetTest, AScrollingWidgetMovesAnEighthOfItsDisplayPerShortUpOrDown) {
    struct Case {
        const char* what;
        bool front;
        // Applied after the start offset has been set.
        WidgetScrollBarMode mode;
        InputEvent event;
        bool consumed;
        int32_t scroll_y; // after starting at 20
    };
    const Case cases[] = {
        {"back, short Up", false, WidgetScrollBarModeOn, {InputKeyUp, InputTypeShort, 0, 1}, true, 30},
        {"back, short Down", false, WidgetScrollBarModeAuto, {InputKeyDown, InputTypeShort, 0, 1}, true, 10},
        {"front, short Up", true, WidgetScrollBarModeActive, {InputKeyUp, InputTypeShort, 0, 1}, true, 22},
        {"front, short Down", true, WidgetScrollBarModeOn, {InputKeyDown, InputTypeShort, 0, 1}, true, 18},
        {"long Up is left alone", false, WidgetScrollBarModeOn, {InputKeyUp, InputTypeLong, 0, 1}, false, 20},
        {"repeated Down is left alone", false, WidgetScrollBarModeOn, {InputKeyDown, InputTypeRepeat, 0, 1}, false, 20},
        {"Ok is left alone", false, WidgetScrollBarModeOn, {InputKeyOk, InputTypeShort, 0, 1}, false, 20},
        {"no scrolling with the scroll bar off", false, WidgetScrollBarModeOff, {InputKeyUp, InputTypeShort, 0, 1}, false, 20},
    };
    // From 20, Up gives 20 + 10 = 30 and Down 20 - 10 = 10 on the back display; the front one
    // gives 22 and 18.
    with_screens([&](Widget* back, Widget* front) {
        for (const Case& c : cases) {
            Widget* list = widget_alloc(c.front ? front : back);
            // Scrolling is on while the start offset is set. The row's own mode follows later, so
            // the Off row starts at 20 as well.
            widget_set_scrollbar_mode(list, WidgetScrollBarModeOn);
            Widget* content = widget_alloc(list);
            // Taller than either display, leaving at least 400 - 80 = 320 pixels of travel, so no
            // step in the table is cut short by a bound.
            widget_set_height(content, 400);
            // The new height must be laid out before the scroll range can be known.
            lv_obj_update_layout(&list->base);
            // Without animation the offset is in place at once, and the next lines can rely on it.
            lv_obj_scroll_to_y(&list->base, 20, LV_ANIM_OFF);
            widget_set_scrollbar_mode(list, c.mode);
            EXPECT_EQ(widget_input(list, &c.event), c.consumed) << c.what;
            EXPECT_EQ(lv_obj_get_scroll_y(&list->base), c.scroll_y) << c.what;
            widget_free(list);
        }
    });
}

TEST_F(WidgetTest, ScrollingStopsAtTheContent) {
    with_screens([](Widget* back, Widget*) {
        Widget* list = widget_alloc(back);
        widget_set_scrollbar_mode(list, WidgetScrollBarModeOn);
        // 85 pixels of content on an 80 pixel display leave 5 to scroll, less than the step of 10.
        widget_set_height(widget_alloc(list), 85);
        lv_obj_update_layout(&list->base);
        const InputEvent up{InputKeyUp, InputTypeShort, 0, 1};
        // The key counts as consumed even though the step was cut to 5.
        EXPECT_TRUE(widget_input(list, &up));
        EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 5);
        widget_free(list);
    });
}

TEST_F(WidgetTest, AlignmentsMapToTheSidesTheyHoldTo) {
    // The numbers are sums of one horizontal bit (left 1, centre 2, right 4) and one vertical bit
    // (top 8, centre 16, bottom 32). AlignBottomRight is 4 + 32 = 36, AlignCenter 2 + 16 = 18.
    const std::pair<Align, uint32_t> cases[] = {
        {AlignDefault, 9},    {AlignTopLeft, 9},     {AlignTopMid, 10},  {AlignTopRight, 12},
        {AlignBottomLeft, 33}, {AlignBottomMid, 34}, {AlignBottomRight, 36}, {AlignLeftMid, 17},
        {AlignRightMid, 20},  {AlignCenter, 18},
    };
    for (auto [align, bits] : cases) {
        EXPECT_EQ(static_cast<uint32_t>(widget_align_to_bitmask(align)), bits) << align;
    }
}

TEST_F(WidgetTest, SettersReachTheToolkit) {
    with_screens([](Widget* back, Widget*) {
        Widget* widget = widget_alloc(back);
        // The default width is 100 %, which becomes 160 pixels only once the layout has run.
        lv_obj_update_layout(&widget->base);
        EXPECT_EQ(widget_get_width(widget), 160);
        EXPECT_EQ(lv_obj_get_scrollbar_mode(&widget->base), LV_SCROLLBAR_MODE_OFF);
        EXPECT_STREQ(lv_obj_get_class(&widget->base)->name, "widget");

        // The mode setter also controls the scroll direction, so both are checked together.
        widget_set_scrollbar_mode(widget, WidgetScrollBarModeAuto);
        EXPECT_EQ(lv_obj_get_scroll_dir(&widget->base), LV_DIR_VER);
        widget_set_scrollbar_mode(widget, WidgetScrollBarModeOff);
        EXPECT_EQ(lv_obj_get_scroll_dir(&widget->base), LV_DIR_NONE);

        // The expected colour shows the field order: the first value, 0x30, is blue and the third,
        // 0x10, is red. The 0xFF on top comes from the conversion; the alpha 0x80 is checked
        // apart, as the opacity.
        widget_set_background_color(widget, Color{0x30, 0x20, 0x10, 0x80});
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(&widget->base, LV_PART_MAIN)), 0xFF102030u);
        EXPECT_EQ(lv_obj_get_style_bg_opa(&widget->base, LV_PART_MAIN), 0x80);

        // The sides differ in value, so a swapped argument would show. The order is left, right,
        // top, bottom, which makes the right padding 2 and the bottom margin 8.
        widget_set_padding(widget, 1, 2, 3, 4);
        widget_set_margin(widget, 5, 6, 7, 8);
        EXPECT_EQ(lv_obj_get_style_pad_right(&widget->base, LV_PART_MAIN), 2);
        EXPECT_EQ(lv_obj_get_style_margin_bottom(&widget->base, LV_PART_MAIN), 8);
        widget_set_blend_mode(widget, WidgetBlendModeDifference);
        EXPECT_EQ(lv_obj_get_style_blend_mode(&widget->base, LV_PART_MAIN), LV_BLEND_MODE_DIFFERENCE);

        widget_set_visible(widget, false);
        EXPECT_FALSE(widget_is_visible(widget));
        widget_set_ignore_layout(widget, true);
        EXPECT_TRUE(lv_obj_has_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT));
        widget_free(widget);
    });
}

TEST_F(WidgetTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    // The enumeration rows use the first value past the valid range, which catches a bound that is
    // off by one.
    const std::pair<const char*, std::function<void(Widget*)>> cases[] = {
        {"no parent", [](Widget*) { widget_alloc(nullptr); }},
        {"no widget", [](Widget*) { widget_set_visible(nullptr, true); }},
        {"alignment 10", [](Widget* w) { widget_set_align(widget_alloc(w), AlignMax); }},
        {"alignment bits of 10", [](Widget*) { widget_align_to_bitmask(AlignMax); }},
        {"scroll bar mode 4", [](Widget* w) { widget_set_scrollbar_mode(widget_alloc(w), WidgetScrollBarModeCount); }},
        {"blend mode 5", [](Widget* w) { widget_set_blend_mode(widget_alloc(w), WidgetBlendModesCount); }},
    };
    for (const auto& [what, statement] : cases) {
        // The screens are created inside the statement, so they exist in the child process that is
        // expected to exit.
        EXPECT_EXIT(with_screens([&](Widget* back, Widget*) { statement(back); }),
                    ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
            << what;
    }
}

} // namespace
