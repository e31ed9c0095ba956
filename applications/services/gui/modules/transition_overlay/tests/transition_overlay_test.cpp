// TransitionOverlay on the front display: golden frames of a colour and a mask transition at
// their peak, the press offset, and the overlay hidden again at the end.

#include "anim_fixture.h"
#include "transition_overlay_private.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace gui_anim_test;

namespace {

// Each test calls start again, which is harmless because it does its work once per process.
class TransitionOverlayTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

// A plain filled rectangle: the opaque background and zero border override what the theme would
// draw, so the golden pictures show just the given colour.
lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_border_width(obj, 0, LV_PART_MAIN);
    return obj;
}

// The old screen (blue and green boxes), then the new one (a white bar) under the overlay.
void old_then_new_screen(Display& front, TransitionOverlay* overlay, lv_obj_t* content) {
    box(content, 2, 2, 20, 12, 0x0000FF);
    box(content, 40, 4, 20, 8, 0x00FF00);
    // The old boxes must be on the display before the overlay captures it, or the snapshot would
    // lack them.
    lv_refr_now(front.display);
    transition_overlay_show(overlay);
    // Removes only the children of the content box; the overlay is its sibling and stays.
    lv_obj_clean(content);
    box(content, 0, 6, 72, 4, 0xFFFFFF);
}

TEST_F(TransitionOverlayTest, AColourTransitionShowsTheNewScreenUnderTheColourAtItsPeak) {
    with_displays([](Display& front, Display&) {
        // Made before the overlay, so the overlay lies above it.
        lv_obj_t* content = box(&front.screen()->base, 0, 0, 72, 16, 0x000000);
        TransitionOverlay* overlay = transition_overlay_alloc(front.screen());
        TransitionOverlayPreset preset{};
        preset.type = TransitionOverlayTypeColor;
        preset.blend_mode = TransitionOverlayBlendModeAdd;
        preset.timings = {200, 300};
        preset.mask.color = Color{0x60, 0x00, 0x40, 0xFF};
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_start(overlay);
        EXPECT_EQ(lv_anim_count_running(), 0u) << "a hidden overlay does not start";

        old_then_new_screen(front, overlay, content);
        EXPECT_EQ(front.golden("transition_shown"), "") << "the snapshot covers the new screen";
        transition_overlay_start(overlay);
        // Exactly in_ms, so the fade reaches full opacity and the snapshot is dropped. Added to
        // the new screen, 0x600040 turns black into 0x600040, while the white bar stays white
        // because the sum is capped.
        advance(200);
        lv_anim_refr_now();
        EXPECT_FALSE(widget_is_visible(snap_image_get_base(overlay->snap)));
        EXPECT_EQ(front.golden("transition_color_peak"), "");
        advance(300);
        lv_anim_refr_now();
        EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
        // The snapshot's own flag is on again for the next run, though its hidden parent keeps it
        // off the display.
        EXPECT_TRUE(widget_is_visible(snap_image_get_base(overlay->snap)));
        transition_overlay_free(overlay);
    });
}


TEST_F(TransitionOverlayTest, AMaskTransitionMultipliesTheNewScreenAtItsPeakAndPressesMeanwhile) {
    // Left half passes the screen, right half halves it.
    anim_writer::Animation mask = plain_frames(72, 16, 30, {0});
    // Row by row from the top left, 72 x 16 = 1152 colours.
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 72; x++) {
            pixels.push_back(x < 36 ? 0xFFFFFF : 0x808080);
        }
    }
    // Replaces the picture of the single plain frame and keeps the rest of the animation as
    // plain_frames made it.
    mask.frames[0].picture = anim_writer::pack_rgb888(pixels);
    // The file has to be on the card before the preset is set, which loads it at once.
    put_anim("/ext/anim/mask.anim", mask);
    with_displays([](Display& front, Display&) {
        lv_obj_t* content = box(&front.screen()->base, 0, 0, 72, 16, 0x000000);
        TransitionOverlay* overlay = transition_overlay_alloc(front.screen());
        Widget* pressed = widget_alloc(front.screen());
        widget_set_size_content(pressed);
        TransitionOverlayPreset preset{};
        preset.type = TransitionOverlayTypeMask;
        preset.blend_mode = TransitionOverlayBlendModeMultiply;
        preset.timings = {100, 100};
        preset.effect = TransitionOverlayEffectPress;
        preset.mask.file_path = "/ext/anim/mask.anim";
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_set_pressed_widget(overlay, pressed);

        old_then_new_screen(front, overlay, content);
        transition_overlay_start(overlay);
        // The mask player runs on a timer, which advance does not move, so its tick is played by
        // hand.
        tick(overlay->mask);
        advance(100);
        lv_anim_refr_now();
        // New positions reach the coordinates only with a layout pass, and lv_obj_get_y reads
        // those coordinates.
        lv_obj_update_layout(&front.screen()->base);
        EXPECT_FALSE(widget_is_visible(snap_image_get_base(overlay->snap)));
        EXPECT_EQ(lv_obj_get_y(&snap_image_get_base(overlay->snap)->base), 3) << "pressed down at the peak";
        EXPECT_EQ(lv_obj_get_y(&pressed->base), 3);
        EXPECT_EQ(front.golden("transition_mask_peak"), "");
        advance(100);
        lv_anim_refr_now();
        lv_obj_update_layout(&front.screen()->base);
        // Here the press is back after 100 + 100 ms, together with the end of the mask.
        EXPECT_EQ(lv_obj_get_y(&pressed->base), 0);
        EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
        transition_overlay_free(overlay);
        // A child of the screen and not of the overlay, so freeing the overlay leaves it alive.
        widget_free(pressed);
    });
}


} // namespace
