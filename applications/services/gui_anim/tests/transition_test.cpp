// SnapImage, TransitionOverlay, OverlapFader and AnimTitleCard on the front display: the blur and
// dim arithmetic, and golden frames of a transition at its peak, a fader on each side and a title
// card in the middle of its wave.

#include "gui_anim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui_anim_test;

namespace {

// The tests build widgets on the front display and check them in three ways: bytes read from a
// snapshot's buffer, rendered frames compared with stored golden images, and visibility, position
// or style read back from the objects. Each display test runs inside with_displays, whose callback
// gets the front display. Time moves only when a test asks: advance moves the clock for
// transitions, while tick steps an animation player by hand. Objects are built, driven, checked
// and then released within the same callback.
class TransitionTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

// Makes a plain filled rectangle for the golden frames. Full opacity and no border are set
// explicitly so that the theme's defaults do not show in the pixels. The position counts from the
// parent's content area, so a border left on a parent box would shift the boxes inside it.
lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_border_width(obj, 0, LV_PART_MAIN);
    return obj;
}

TEST_F(TransitionTest, BlurPassesFollowTheStrength) {
    // The pairs sit on both sides of each step and fit one pass per full 127 of strength: 126
    // gives 0, 127 and 253 give 1, 254 gives 2. The maximum, 255, still gives 2.
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0}, {1, 0}, {126, 0}, {127, 1}, {253, 1}, {254, 2}, {255, 2}};
    for (const auto& [strength, passes] : cases) {
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(snap_image_blur_passes(strength), passes) << int(strength);
    }
}

TEST_F(TransitionTest, ASnapshotIsTheFrameBlurredThenDimmed) {
    struct Case {
        const char* what;
        uint8_t blur;
        uint8_t dim;
        // Pixel (x, y) of the snapshot, red channel, for a frame of plain 90 grey.
        std::vector<std::tuple<int, int, int>> expected;
    };
    // Computed with LVGL's own function so that the expected value rounds as LVGL does. Level 100
    // of 255 keeps about 155/255 of the grey, so 90 becomes roughly 55.
    const uint8_t dimmed = lv_color_darken(lv_color_make(90, 90, 90), 100).red;
    // The blur values fit a 3 x 3 average in which pixels outside the frame count as black. A
    // corner has 4 of its 9 cells inside, 90 * 4 / 9 = 40; the top edge has 6, which gives 60; an
    // inner pixel keeps 90. The second pass averages the first: (40 + 60 + 60 + 90) / 9 = 27 at
    // the corner, rounded down. Dimming comes last, so the dimmed corner starts from 40.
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
            // Writes the frame straight into the display's buffer, without rendering. Every byte
            // is 90, so the pixel is grey whatever the channel order.
            std::fill(front.buffer.begin(), front.buffer.end(), 90);
            // A new snapshot for each case keeps one case's strengths out of the next.
            SnapImage* snap = snap_image_alloc(front.screen());
            snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
            snap_image_set_effect(snap, SnapImageEffectDim, c.dim);
            // Both effects are set before the capture, because the buffer is checked right after
            // it with no further step.
            snap_image_capture_display(snap);
            for (const auto& [x, y, red] : c.expected) {
                // Rows are 72 pixels of 3 bytes, stored blue, green, red, hence the + 2. Pixel
                // (71, 15) is at (15 * 72 + 71) * 3 + 2 = 3455, the last byte of a 72 x 16 frame.
                EXPECT_EQ(snap->canvas_buf[(y * 72 + x) * 3 + 2], red) << c.what << " at " << x << "," << y;
            }
            snap_image_free(snap);
        }
    });
}

// The old screen (blue and green boxes), then the new one (a white bar) under the overlay.
void old_then_new_screen(Display& front, TransitionOverlay* overlay, lv_obj_t* content) {
    box(content, 2, 2, 20, 12, 0x0000FF);
    box(content, 40, 4, 20, 8, 0x00FF00);
    // Renders the old boxes now: the overlay's snapshot can only hold what has already been drawn.
    lv_refr_now(front.display);
    transition_overlay_show(overlay);
    // Removes the old boxes but keeps the container. It has to come after the overlay is shown, or
    // the old screen would be gone before the snapshot.
    lv_obj_clean(content);
    box(content, 0, 6, 72, 4, 0xFFFFFF);
}

TEST_F(TransitionTest, AColourTransitionShowsTheNewScreenUnderTheColourAtItsPeak) {
    with_displays([](Display& front, Display&) {
        lv_obj_t* content = box(&front.screen()->base, 0, 0, 72, 16, 0x000000);
        TransitionOverlay* overlay = transition_overlay_alloc(front.screen());
        TransitionOverlayPreset preset{};
        preset.type = TransitionOverlayTypeColor;
        preset.blend_mode = TransitionOverlayBlendModeAdd;
        // The first time leads up to the peak, the second leads away from it: the test looks at
        // 200 ms and again at 200 + 300 = 500 ms.
        preset.timings = {200, 300};
        // Added to the black background this gives the colour itself, while the white bar is
        // already at its maximum and stays white. The golden frame therefore shows both the tint
        // and the new screen.
        preset.mask.color = Color{0x60, 0x00, 0x40, 0xFF};
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_start(overlay);
        EXPECT_EQ(lv_anim_count_running(), 0u) << "a hidden overlay does not start";

        old_then_new_screen(front, overlay, content);
        EXPECT_EQ(front.golden("transition_shown"), "") << "the snapshot covers the new screen";
        transition_overlay_start(overlay);
        advance(200);
        // Brings the running animations to the clock's current time at once, instead of waiting
        // for LVGL's animation timer.
        lv_anim_refr_now();
        EXPECT_FALSE(widget_is_visible(snap_image_get_base(overlay->snap)));
        EXPECT_EQ(front.golden("transition_color_peak"), "");
        advance(300);
        lv_anim_refr_now();
        EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
        // The snapshot is visible again inside the hidden overlay, so the next transition can
        // start by covering the screen.
        EXPECT_TRUE(widget_is_visible(snap_image_get_base(overlay->snap)));
        transition_overlay_free(overlay);
    });
}

TEST_F(TransitionTest, AMaskTransitionMultipliesTheNewScreenAtItsPeakAndPressesMeanwhile) {
    // Left half passes the screen, right half halves it.
    anim_writer::Animation mask = plain_frames(72, 16, 30, {0});
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 72; x++) {
            pixels.push_back(x < 36 ? 0xFFFFFF : 0x808080);
        }
    }
    // Replaces the picture of the mask's only frame; plain_frames can fill a frame with one colour
    // only, and this one needs two halves.
    mask.frames[0].picture = anim_writer::pack_rgb888(pixels);
    put_anim("/ext/anim/mask.anim", mask);
    with_displays([](Display& front, Display&) {
        lv_obj_t* content = box(&front.screen()->base, 0, 0, 72, 16, 0x000000);
        TransitionOverlay* overlay = transition_overlay_alloc(front.screen());
        // Takes part only so that its y position can be read while the overlay presses it.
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
        // Steps the mask's player by hand before the peak is examined.
        tick(overlay->mask);
        advance(100);
        lv_anim_refr_now();
        // LVGL applies a new position only when the layout runs, so without this lv_obj_get_y
        // would return the old value.
        lv_obj_update_layout(&front.screen()->base);
        EXPECT_FALSE(widget_is_visible(snap_image_get_base(overlay->snap)));
        EXPECT_EQ(lv_obj_get_y(&snap_image_get_base(overlay->snap)->base), 3) << "pressed down at the peak";
        EXPECT_EQ(lv_obj_get_y(&pressed->base), 3);
        EXPECT_EQ(front.golden("transition_mask_peak"), "");
        advance(100);
        lv_anim_refr_now();
        lv_obj_update_layout(&front.screen()->base);
        EXPECT_EQ(lv_obj_get_y(&pressed->base), 0);
        EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
        // The overlay goes first because it was given the pressed widget, which must outlive it.
        transition_overlay_free(overlay);
        widget_free(pressed);
    });
}

TEST_F(TransitionTest, AFaderSitsOutsideEachSideOfItsTarget) {
    struct Case {
        OverlapFaderSide side;
        int32_t width;
        int32_t height;
        const char* golden;
    };
    // The faders match the 30 x 6 target along the side they touch. Centred on 16 rows, the target
    // leaves (16 - 6) / 2 = 5 rows above and below, which the top and bottom faders fill exactly.
    const Case cases[] = {
        {OverlapFaderSideLeft, 12, 6, "fader_left"},
        {OverlapFaderSideRight, 12, 6, "fader_right"},
        {OverlapFaderSideTop, 30, 5, "fader_top"},
        {OverlapFaderSideBottom, 30, 5, "fader_bottom"},
    };
    with_displays([&](Display& front, Display&) {
        lv_obj_t* screen = &front.screen()->base;
        // On a grey background, both the red target and the fader's effect on the surroundings can
        // be told from plain black.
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
            // Gives the target its final coordinates before the fader is aligned to it; the next
            // test covers aligning before the layout.
            lv_obj_update_layout(screen);
            overlap_fader_align_to(fader, target, c.side);
            EXPECT_EQ(front.golden(c.golden), "") << c.golden;
            overlap_fader_free(fader);
            widget_free(target);
        }
        lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    });
}

TEST_F(TransitionTest, AFaderFollowsItsTargetOnceTheLayoutHasRun) {
    with_displays([](Display& front, Display&) {
        lv_obj_t* row = lv_obj_create(&front.screen()->base);
        lv_obj_set_size(row, 72, 16);
        // Without padding or border the children start at x = 0, so the target spans 20 to 40 and
        // the fader belongs at 40.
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
        // The target has no place yet, so the fader can only be positioned by the layout run that
        // follows.
        overlap_fader_align_to(fader, target, OverlapFaderSideRight);
        lv_obj_update_layout(row);
        lv_area_t coords;
        lv_obj_get_coords(&overlap_fader_get_base(fader)->base, &coords);
        EXPECT_EQ(coords.x1, 40) << "right of the target as the layout placed it";
        EXPECT_EQ(lv_obj_get_event_count(row), 0u) << "the subscription removed itself";

        // A later layout change does not move it again.
        widget_set_width(first, 10);
        // The target's right edge is now at 10 + 20 = 30. A fader that still followed it would
        // move there, so 40 shows that the alignment happens once.
        lv_obj_update_layout(row);
        lv_obj_get_coords(&overlap_fader_get_base(fader)->base, &coords);
        EXPECT_EQ(coords.x1, 40);
        // Deleting the row also deletes the objects inside it, so the children are not freed one
        // by one.
        lv_obj_delete(row);
    });
}

TEST_F(TransitionTest, ATitleCardBobsWithItsWaveAndHidesItWhenItEnds) {
    put_anim("/ext/anim/icon.anim", plain_frames(8, 8, 10, {0xFF8000, 0x0080FF}));
    with_displays([](Display& front, Display&) {
        AnimTitleCard* card = anim_title_card_alloc(front.screen());
        anim_title_card_set_icon(card, "/ext/anim/icon.anim");
        anim_title_card_set_title(card, "Go");
        Widget* wave = anim_player_get_base(card->background_anim);
        EXPECT_FALSE(widget_is_visible(wave));
        anim_title_card_run_background_anim(card);
        EXPECT_TRUE(widget_is_visible(wave));
        tick(card->icon_anim);
        // Each tick reports the index it started from: the eighth reports frame 6.
        for (int i = 0; i < 8; i++) {
            tick(card->background_anim);
        }
        // The title's shift comes from the offset table, indexed by the wave's frame, which keeps
        // the text in step with the wave.
        EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), anim_title_card_offsets[6]);
        EXPECT_EQ(front.golden("title_card_mid_wave"), "");
        // The limit of 60 ticks turns a wave that never ends into a failed expectation instead of
        // an endless loop.
        for (int i = 0; i < 60 && widget_is_visible(wave); i++) {
            tick(card->background_anim);
        }
        EXPECT_FALSE(widget_is_visible(wave)) << "the wave hides when it has played";
        EXPECT_TRUE(lv_timer_get_paused(card->background_anim->timer));
        // The shift must return to 0, or the title would stay displaced after the wave.
        EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), 0);
        anim_title_card_free(card);
    });
}

} // namespace
