// FlexLayout, FlexBox and ProgressBar: where children land in each flow and alignment, what
// spans and grows, the progress fill on both displays, misuse.

#include "flex_box.h"
#include "flex_layout.h"
#include "progress_bar.h"

#include "module_fixture.h"

#include <core/check.h>
#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using gui_module_test::Displays;

// Position and size in pixels, with x and y counted from the parent's top left corner when box_of
// fills it.
struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box&) const = default;
};

// Lets a failed EXPECT_EQ print the box in readable form, for example {0,13 100x5}.
std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "{" << b.x << "," << b.y << " " << b.w << "x" << b.h << "}";
}

// The child's box relative to its parent.
Box box_of(Widget* widget) {
    lv_obj_t* obj = &widget->base;
    lv_area_t own, parent;
    lv_obj_get_coords(obj, &own);
    lv_obj_get_coords(lv_obj_get_parent(obj), &parent);
    // The toolkit reports coordinates on the display, so the parent's corner is subtracted; this
    // keeps the expected boxes independent of where the parent stands.
    return {own.x1 - parent.x1, own.y1 - parent.y1, lv_area_get_width(&own), lv_area_get_height(&own)};
}

// A plain widget of a fixed size (0: leave that side as the layout made it).
Widget* child(Widget* parent, int32_t w, int32_t h) {
    // A side given as 0 is not touched, which leaves the 100 % that a FlexLayout sets at creation
    // in force. The sizes are applied after creation, so they override that stretch where they are
    // given.
    Widget* widget = widget_alloc(parent);
    if (w != 0) widget_set_width(widget, w);
    if (h != 0) widget_set_height(widget, h);
    return widget;
}

class LayoutTest : public gui_module_test::ModuleTest {};

// Runs a table of small layouts. Each case builds its own FlexLayout in a fresh parent and hands
// back the widgets to measure, in the same order as the expected boxes.
TEST_F(LayoutTest, FlexLayoutPlacesItsChildrenAsTheCasesSay) {
    struct Case {
        const char* what;
        // Builds in a 100 x 40 parent and returns the children to measure.
        std::function<std::vector<Widget*>(Widget* parent)> build;
        // One box for each widget that build returns, relative to that widget's direct parent and
        // not to the 100 x 40 one.
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {"a column stretches its children across and stacks them with the spacing",
         [](Widget* parent) {
             // The first child fills y 0 to 9; the gap of 3 puts the second at 10 + 3 = 13.
             // Neither is given a width, so both keep the full 100.
             FlexLayout* layout = flex_layout_alloc(parent, FlexLayoutTypeColumn);
             flex_layout_set_spacing(layout, 3);
             Widget* base = flex_layout_get_base(layout);
             return std::vector<Widget*>{child(base, 0, 10), child(base, 0, 5)};
         },
         {{0, 0, 100, 10}, {0, 13, 100, 5}}},
        {"a row gives its children the full height and puts the spacing between columns",
         [](Widget* parent) {
             // The second child starts at 20 + 4 = 24, and both keep the full height of 40.
             FlexLayout* layout = flex_layout_alloc(parent, FlexLayoutTypeRow);
             flex_layout_set_spacing(layout, 4);
             Widget* base = flex_layout_get_base(layout);
             return std::vector<Widget*>{child(base, 20, 0), child(base, 10, 0)};
         },
         {{0, 0, 20, 40}, {24, 0, 10, 40}}},
        {"a growing child takes what is left",
         [](Widget* parent) {
             FlexLayout* layout = flex_layout_alloc(parent, FlexLayoutTypeRow);
             Widget* base = flex_layout_get_base(layout);
             Widget* fixed = child(base, 30, 0);
             Widget* grown = child(base, 10, 0);
             // The fixed child takes 30 of the 100 pixels. The other is the one child with a grow
             // share, so it gets the remaining 70 and its own width of 10 no longer counts.
             flex_layout_set_child_widget_grow(layout, grown, 1);
             return std::vector<Widget*>{fixed, grown};
         },
         {{0, 0, 30, 40}, {30, 0, 70, 40}}},
        {"grow on a widget that is not a direct child is ignored",
         [](Widget* parent) {
             FlexLayout* layout = flex_layout_alloc(parent, FlexLayoutTypeRow);
             Widget* holder = child(flex_layout_get_base(layout), 50, 0);
             // Created under the holder and not under the layout, so it is not stretched to the
             // full height and stays 10 x 10.
             Widget* inner = child(holder, 10, 10);
             // Returns early because the parent of inner is holder; the holder therefore keeps its
             // width of 50 too.
             flex_layout_set_child_widget_grow(layout, inner, 1);
             return std::vector<Widget*>{holder, inner};
         },
         {{0, 0, 50, 40}, {0, 0, 10, 10}}},
        {"centred along the flow and at the end across it",
         [](Widget* parent) {
             FlexLayout* layout = flex_layout_alloc(parent, FlexLayoutTypeRow);
             // Two children of 20 leave 60 pixels free along the row; half of that comes before
             // the first, giving x 30 and 50. Across the row the child of height 10 ends at the
             // bottom edge, at y 40 - 10 = 30, while the one with full height has no room to move.
             flex_layout_set_align(layout, FlexLayoutAlignCenter, FlexLayoutAlignEnd, FlexLayoutAlignStart);
             Widget* base = flex_layout_get_base(layout);
             Widget* a = child(base, 20, 0);
             widget_set_height(a, 10); // a fixed height, so the cross alignment shows
             return std::vector<Widget*>{a, child(base, 20, 0)};
         },
         {{30, 30, 20, 10}, {50, 0, 20, 40}}},
        {"space between puts the children at the edges",
         [](Widget* parent) {
             FlexLayout* layout = flex_layout_alloc(parent, FlexLayoutTypeColumn);
             // The children use 20 of the 40 pixels, and the remaining 20 all go between them: the
             // second starts at 10 + 20 = 30.
             flex_layout_set_align(layout, FlexLayoutAlignSpaceBetween, FlexLayoutAlignStart, FlexLayoutAlignStart);
             Widget* base = flex_layout_get_base(layout);
             return std::vector<Widget*>{child(base, 0, 10), child(base, 0, 10)};
         },
         {{0, 0, 100, 10}, {0, 30, 100, 10}}},
    };
    with_displays([&](const Displays& d) {
        for (const Case& c : cases) {
            Widget* parent = child(d.back_root, 100, 40);
            const std::vector<Widget*> children = c.build(parent);
            // The toolkit lays out lazily; without this call the coordinates read below would be
            // stale.
            lv_obj_update_layout(&parent->base);
            // Has to stop the run on a mismatch, since the loop below indexes both vectors with
            // one counter.
            ASSERT_EQ(children.size(), c.boxes.size()) << c.what;
            for (size_t i = 0; i < children.size(); ++i) {
                EXPECT_EQ(box_of(children[i]), c.boxes[i]) << c.what << ", child " << i;
            }
            // Takes the layout and its children along, so the next case starts with an empty root.
            widget_free(parent);
        }
    });
}

// The box has no size of its own here, so each case checks the size it derives from two children
// of unequal shape as well as where they land.
TEST_F(LayoutTest, FlexBoxFitsItsContent) {
    struct Case {
        const char* what;
        FlexBoxFlow flow;
        // A box sized by its content has no free space along the flow, so main is Start throughout
        // and the cases vary cross.
        FlexBoxAlign main, cross;
        int32_t spacing;
        Box box;                // the FlexBox
        std::vector<Box> boxes; // its children: 10 x 6 and 4 x 12
    };
    // Along the flow the box is the sum of the children and the gap, across it the larger child:
    // the first row is 10 + 2 + 4 = 16 wide and 12 high, the first column 6 + 1 + 12 = 19 high and
    // 10 wide. Centred across the row, the 6 high child sits at (12 - 6) / 2 = 3; at the end
    // across the column, the 4 wide one sits at 10 - 4 = 6.
    const Case cases[] = {
        {"a row", FlexBoxFlowRow, FlexBoxAlignStart, FlexBoxAlignStart, 2, {0, 0, 16, 12}, {{0, 0, 10, 6}, {12, 0, 4, 12}}},
        {"a row centred across", FlexBoxFlowRow, FlexBoxAlignStart, FlexBoxAlignCenter, 0, {0, 0, 14, 12},
         {{0, 3, 10, 6}, {10, 0, 4, 12}}},
        {"a column", FlexBoxFlowColumn, FlexBoxAlignStart, FlexBoxAlignStart, 1, {0, 0, 10, 19}, {{0, 0, 10, 6}, {0, 7, 4, 12}}},
        {"a column aligned at the end across", FlexBoxFlowColumn, FlexBoxAlignStart, FlexBoxAlignEnd, 0, {0, 0, 10, 18},
         {{0, 0, 10, 6}, {6, 6, 4, 12}}},
    };
    with_displays([&](const Displays& d) {
        for (const Case& c : cases) {
            FlexBox* flex_box = flex_box_alloc(d.back_root);
            Widget* base = flex_box_get_base(flex_box);
            Widget* a = child(base, 10, 6);
            Widget* b = child(base, 4, 12);
            // Comes after the children, which shows that a flow also arranges those already there,
            // and before alignment and spacing, which stop the system without one.
            flex_box_set_flow(flex_box, c.flow);
            flex_box_set_align(flex_box, c.main, c.cross);
            flex_box_set_spacing(flex_box, c.spacing);
            lv_obj_update_layout(&d.back_root->base);
            EXPECT_EQ(box_of(base), c.box) << c.what;
            EXPECT_EQ(box_of(a), c.boxes[0]) << c.what;
            EXPECT_EQ(box_of(b), c.boxes[1]) << c.what;
            flex_box_free(flex_box);
        }
    });
}

TEST_F(LayoutTest, ProgressBarFillFollowsTheValue) {
    with_displays([](const Displays& d) {
        // With a holder 100 pixels wide, the expected fill width in pixels equals the percentage.
        Widget* holder = child(d.back_root, 100, 8);
        ProgressBar* bar = progress_bar_alloc(holder);
        // Reaches past the public interface: the fill is expected to be the first child of the
        // bar's base.
        lv_obj_t* fill = lv_obj_get_child(&progress_bar_get_base(bar)->base, 0);
        for (const auto& [percent, width] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {25, 25}, {100, 100}}) {
            progress_bar_set_value(bar, percent);
            lv_obj_update_layout(&holder->base);
            EXPECT_EQ(lv_obj_get_width(fill), width) << percent;
            EXPECT_EQ(lv_obj_get_height(fill), 8) << percent;
        }
    });
}

TEST_F(LayoutTest, ProgressBarsOnBothDisplays) {
    with_displays([](const Displays& d) {
        // The holders give the bars different sizes: 70 % of 60 is 42 pixels on the front display,
        // 40 % of 140 is 56 on the back one.
        Widget* front_holder = child(d.front_root, 60, 6);
        widget_set_pos(front_holder, 6, 5);
        progress_bar_set_value(progress_bar_alloc(front_holder), 70);
        EXPECT_EQ(gui_module_test::golden(d.front, "progress_bar_front"), "");

        Widget* back_holder = child(d.back_root, 140, 10);
        widget_set_pos(back_holder, 10, 35);
        progress_bar_set_value(progress_bar_alloc(back_holder), 40);
        EXPECT_EQ(gui_module_test::golden(d.back, "progress_bar_back"), "");
    });
}

TEST_F(LayoutTest, MisuseStopsTheSystem) {
    // Set in the test process before the death tests, whose child processes inherit it.
    setenv("CI", "true", 1);
    with_displays([](const Displays&) {});
    const std::pair<const char*, std::function<void(Widget*)>> cases[] = {
        {"flex layout without a parent", [](Widget*) { flex_layout_alloc(nullptr, FlexLayoutTypeRow); }},
        {"flex layout type 2", [](Widget* root) { flex_layout_alloc(root, FlexLayoutTypeMax); }},
        {"cross alignment space evenly",
         [](Widget* root) {
             // Space evenly is 3, which the general range check accepts, so this case reaches the
             // separate check for the cross value.
             flex_layout_set_align(flex_layout_alloc(root, FlexLayoutTypeRow), FlexLayoutAlignStart,
                                   FlexLayoutAlignSpaceEvenly, FlexLayoutAlignStart);
         }},
        {"track alignment 6",
         [](Widget* root) {
             // The enumeration ends at 5 without a Max entry, so the first invalid number has to
             // be cast.
             flex_layout_set_align(flex_layout_alloc(root, FlexLayoutTypeRow), FlexLayoutAlignStart,
                                   FlexLayoutAlignStart, static_cast<FlexLayoutAlign>(6));
         }},
        {"grow of no child", [](Widget* root) { flex_layout_set_child_widget_grow(flex_layout_alloc(root, FlexLayoutTypeRow), nullptr, 1); }},
        {"flex box alignment before a flow",
         [](Widget* root) { flex_box_set_align(flex_box_alloc(root), FlexBoxAlignStart, FlexBoxAlignStart); }},
        {"flex box spacing before a flow", [](Widget* root) { flex_box_set_spacing(flex_box_alloc(root), 2); }},
        {"flex box flow 2", [](Widget* root) { flex_box_set_flow(flex_box_alloc(root), FlexBoxFlowMax); }},
        {"flex box alignment 3",
         [](Widget* root) {
             FlexBox* box = flex_box_alloc(root);
             // A flow is set first; otherwise the missing layout would stop the system and the bad
             // alignment would go untested.
             flex_box_set_flow(box, FlexBoxFlowRow);
             flex_box_set_align(box, FlexBoxAlignMax, FlexBoxAlignStart);
         }},
        {"no progress bar", [](Widget*) { progress_bar_set_value(nullptr, 10); }},
    };
    for (const auto& [what, statement] : cases) {
        // The displays are brought up inside the statement, so the whole run happens in the child
        // process and its exit does not end the test. Both the exit status and the message on the
        // error output have to match.
        EXPECT_EXIT(with_displays([&](const Displays& d) { statement(d.back_root); }),
                    ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
            << what;
    }
}

} // namespace
