// OverlapFader on the front display: golden frames of a fader on each side of its target, and
// the one re-alignment after the layout has run.

#include "anim_fixture.h"
#include "overlap_fader_private.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace gui_anim_test;

namespace {

// start() does its setup once per process, so every test after the first gets the same storage,
// fonts and runtime back at once.
class OverlapFaderTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

// Each round places a red 30 x 6 target in the middle of the 72 x 16 display and compares a fader
// on one side of it.
TEST_F(OverlapFaderTest, AFaderSitsOutsideEachSideOfItsTarget) {
    struct Case {
        OverlapFaderSide side;
        int32_t width;
        int32_t height;
        const char* golden;
    };
    const Case cases[] = {
        {OverlapFaderSideLeft, 12, 6, "fader_left"},
        {OverlapFaderSideRight, 12, 6, "fader_right"},
        {OverlapFaderSideTop, 30, 5, "fader_top"},
        {OverlapFaderSideBottom, 30, 5, "fader_bottom"},
    };
    with_displays([&](Display& front, Display&) {
        lv_obj_t* screen = &front.screen()->base;
        // The strip fades from black, so on the fixture's black screen it could not be seen; grey
        // makes the gradient show up in the frame.
        lv_obj_set_style_bg_color(screen, lv_color_hex(0xC0C0C0), 0);
        for (const Case& c : cases) {
            Widget* target = widget_alloc(front.screen());
            widget_set_width(target, 30);
            widget_set_height(target, 6);
            widget_set_align(target, AlignCenter);
            widget_set_background_color(target, Color{0xFF, 0x00, 0x00, 0xFF});
            OverlapFader* fader = overlap_fader_alloc(front.screen());
            widget_set_width(overlap_fader_get_base(fader), c.width);
            widget_set_height(overlap_fader_get_base(fader), c.height);
            // Gives the target its final place before the fader is aligned to it: (72 - 30) / 2 =
            // 21 from the left and (16 - 6) / 2 = 5 from the top.
            lv_obj_update_layout(screen);
            overlap_fader_align_to(fader, target, c.side);
            EXPECT_EQ(front.golden(c.golden), "") << c.golden;
            // The fader's record points at the target, so the fader goes first. With both gone the
            // next side starts from an empty screen.
            overlap_fader_free(fader);
            widget_free(target);
        }
        lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    });
}


TEST_F(OverlapFaderTest, AFaderFollowsItsTargetOnceTheLayoutHasRun) {
    with_displays([](Display& front, Display&) {
        lv_obj_t* row = lv_obj_create(&front.screen()->base);
        lv_obj_set_size(row, 72, 16);
        lv_obj_set_style_pad_all(row, 0, 0);
        lv_obj_set_style_border_width(row, 0, 0);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        Widget* first = widget_alloc(reinterpret_cast<Widget*>(row));
        widget_set_width(first, 20);
        widget_set_height(first, 8);
        Widget* target = widget_alloc(reinterpret_cast<Widget*>(row));
        widget_set_width(target, 20);
        widget_set_height(target, 8);
        OverlapFader* fader = overlap_fader_alloc(reinterpret_cast<Widget*>(row));
        widget_set_width(overlap_fader_get_base(fader), 4);
        widget_set_height(overlap_fader_get_base(fader), 8);
        // Called before the row has been laid out, so the target is not yet at its flex position.
        // Only the layout pass on the next line can bring the fader to the right place.
        overlap_fader_align_to(fader, target, OverlapFaderSideRight);
        lv_obj_update_layout(row);
        lv_area_t coords;
        lv_obj_get_coords(&overlap_fader_get_base(fader)->base, &coords);
        // The first widget covers x 0 to 19 and the target 20 to 39, so the fader begins at 40.
        EXPECT_EQ(coords.x1, 40) << "right of the target as the layout placed it";
        EXPECT_EQ(lv_obj_get_event_count(row), 0u) << "the subscription removed itself";

        // A later layout change does not move it again.
        widget_set_width(first, 10);
        // The target now covers x 10 to 29. A fader that still followed it would move to 30, so
        // staying at 40 shows the alignment happens once.
        lv_obj_update_layout(row);
        lv_obj_get_coords(&overlap_fader_get_base(fader)->base, &coords);
        EXPECT_EQ(coords.x1, 40);
        // Takes the two widgets and the fader with it, as they are all children of the row.
        lv_obj_delete(row);
    });
}


} // namespace
