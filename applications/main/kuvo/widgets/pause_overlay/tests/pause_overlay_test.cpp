// The pause overlay over a known frame: the blurred, dimmed still with the sign and "PAUSED" once
// the row has slid in, the sign's blink, and the fade out that hides it.

#include "anim_fixture.h"
#include "pause_overlay_private.h"

#include <gtest/gtest.h>

using namespace gui_anim_test;

namespace {

class PauseOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        put_asset("apps_assets/kuvo/images/pause_5x5.image");
        put_asset("apps_assets/kuvo/animations/transition_pause_72x16.anim");
    }
};

void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

// Three coloured blocks to blur.
void paint_known_frame(Widget* screen) {
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x2040FF};
    for (int i = 0; i < 3; i++) {
        Widget* block = widget_alloc(screen);
        widget_set_width(block, 24);
        widget_set_height(block, 16);
        widget_set_pos(block, 24 * i, 0);
        widget_set_background_color(block, color_hex_to_rgb(colours[i]));
    }
}

TEST_F(PauseOverlayTest, ShowsABlurredStillAndFadesOut) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        paint_known_frame(front.screen());
        EXPECT_EQ(front.golden("pause_overlay_under"), "");
        PauseOverlay* overlay = pause_overlay_alloc(front.screen());
        EXPECT_FALSE(widget_is_visible(pause_overlay_get_base(overlay)));

        pause_overlay_show(overlay, true);
        EXPECT_TRUE(widget_is_visible(pause_overlay_get_base(overlay)));
        run_for(416);
        for (int frame = 0; frame < 12; frame++) {
            tick(overlay->mask);
        }
        EXPECT_EQ(front.golden("pause_overlay_shown"), "");
        // Half way through the blink the sign is gone.
        run_for(666);
        EXPECT_EQ(lv_obj_get_style_opa(&image_get_base(overlay->pause_img)->base, LV_PART_MAIN), LV_OPA_TRANSP);

        pause_overlay_show(overlay, false);
        run_for(100);
        EXPECT_TRUE(widget_is_visible(pause_overlay_get_base(overlay)));
        run_for(150);
        EXPECT_FALSE(widget_is_visible(pause_overlay_get_base(overlay)));
        EXPECT_EQ(front.golden("pause_overlay_under"), "");

        // Shown again, it takes a new still at full strength.
        pause_overlay_show(overlay, true);
        run_for(416);
        for (int frame = 0; frame < 12; frame++) {
            tick(overlay->mask);
        }
        EXPECT_EQ(front.golden("pause_overlay_shown"), "");
        pause_overlay_free(overlay);
    });
}

TEST(PauseOverlayDeathTest, NullOverlayStopsTheSystem) {
    EXPECT_DEATH(pause_overlay_show(nullptr, true), "");
}

} // namespace
