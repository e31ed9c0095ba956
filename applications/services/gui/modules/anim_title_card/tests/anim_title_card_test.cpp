// AnimTitleCard on the front display: a golden frame in the middle of its wave, the offsets the
// icon and title follow, and the wave hidden when it has played.

#include "anim_fixture.h"
#include "anim_title_card_private.h"

#include <anim_player_private.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace gui_anim_test;

namespace {

class AnimTitleCardTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

TEST_F(AnimTitleCardTest, ATitleCardBobsWithItsWaveAndHidesItWhenItEnds) {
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
        EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), anim_title_card_offsets[6]);
        EXPECT_EQ(front.golden("title_card_mid_wave"), "");
        for (int i = 0; i < 60 && widget_is_visible(wave); i++) {
            tick(card->background_anim);
        }
        EXPECT_FALSE(widget_is_visible(wave)) << "the wave hides when it has played";
        EXPECT_TRUE(lv_timer_get_paused(card->background_anim->timer));
        EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), 0);
        anim_title_card_free(card);
    });
}


} // namespace
