// SnapImage on the front display: how many blur passes a strength gives, and the blur and dim
// arithmetic on a captured frame.

#include "anim_fixture.h"
#include "snap_image_private.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace gui_anim_test;

namespace {

class SnapImageTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

TEST_F(SnapImageTest, BlurPassesFollowTheStrength) {
    // Values just below and at each multiple of 127 where the count steps up, plus both ends of
    // the range.
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0}, {1, 0}, {126, 0}, {127, 1}, {253, 1}, {254, 2}, {255, 2}};
    for (const auto& [strength, passes] : cases) {
        EXPECT_EQ(snap_image_blur_passes(strength), passes) << int(strength);
    }
}


TEST_F(SnapImageTest, ASnapshotIsTheFrameBlurredThenDimmed) {
    struct Case {
        const char* what;
        uint8_t blur;
        uint8_t dim;
        // Pixel (x, y) of the snapshot, red channel, for a frame of plain 90 grey.
        std::vector<std::tuple<int, int, int>> expected;
    };
    // Taken from the toolkit's own darkening, so the expected values follow its rounding.
    const uint8_t dimmed = lv_color_darken(lv_color_make(90, 90, 90), 100).red;
    // Pixel (5, 5) is out of the border's reach even after two passes, which spread it only two
    // pixels inwards, so it stays 90. (71, 15) is the far corner and checks the limits at the full
    // width and height.
    const Case cases[] = {
        {"no effect", 0, 0, {{0, 0, 90}, {5, 0, 90}, {5, 5, 90}}},
        {"a blur of 126 does nothing", 126, 0, {{0, 0, 90}, {5, 0, 90}}},
        {"one pass: the border darkens", 127, 0, {{0, 0, 40}, {5, 0, 60}, {5, 5, 90}, {71, 15, 40}}},
        {"two passes", 254, 0, {{0, 0, 27}, {5, 5, 90}}},
        {"dim only", 0, 100, {{0, 0, dimmed}, {5, 5, dimmed}}},
        {"blur, then dim", 127, 100,
         {{5, 5, dimmed}, {0, 0, lv_color_darken(lv_color_make(40, 40, 40), 100).red}}},
    };
    with_displays([&](Display& front, Display&) {
        for (const Case& c : cases) {
            // Writes the display's draw buffer directly, in place of a rendered frame. Nothing
            // refreshes the display before the capture, so the snapshot reads these bytes.
            std::fill(front.buffer.begin(), front.buffer.end(), 90);
            SnapImage* snap = snap_image_alloc(front.screen());
            snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
            snap_image_set_effect(snap, SnapImageEffectDim, c.dim);
            snap_image_capture_display(snap);
            for (const auto& [x, y, red] : c.expected) {
                // Rows are 72 pixels of 3 bytes, with red as the third byte: (5, 5) is at (5 * 72
                // + 5) * 3 + 2 = 1097.
                EXPECT_EQ(snap->canvas_buf[(y * 72 + x) * 3 + 2], red) << c.what << " at " << x << "," << y;
            }
            snap_image_free(snap);
        }
    });
}

} // namespace
