// AnimPlayer on the toolkit over a card folder: loading and refusing files, the timer's period,
// ticks and their callback, redraws only of pictures that change.

#include "anim_fixture.h"
#include "anim_player_private.h"

#include "fake_storage.h"

#include "../../../../../../lib/lvgl/src/lv_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace gui_anim_test;

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGrey = 0x404040;

// The colour of the player's first decoded pixel, 0xRRGGBB.
uint32_t shown(AnimPlayer* player) {
    const uint8_t* px = player->canvas_buf;
    return static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
}

class AnimPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

TEST_F(AnimPlayerTest, APathThatDoesNotOpenShowsTheLoadErrorAndIsNotTriedAgain) {
    with_displays([](Display& front, Display&) {
        AnimPlayer* player = anim_player_alloc(front.screen());
        EXPECT_FALSE(anim_player_set_source(player, "/ext/anim/late.anim"));
        EXPECT_EQ(lv_image_get_src(player->canvas), &lv_image_load_error);
        EXPECT_EQ(lv_image_get_src_width(player->canvas), 9);
        EXPECT_EQ(lv_image_get_src_height(player->canvas), 9);
        EXPECT_FALSE(anim_player_start(player));
        EXPECT_FALSE(anim_player_pause(player));
        EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));

        // The file appears, but the same path is not tried again until another was set.
        put_anim("/ext/anim/late.anim", plain_frames(4, 2, 10, {kRed}));
        EXPECT_FALSE(anim_player_set_source(player, "/ext/anim/late.anim"));
        EXPECT_FALSE(anim_player_set_source(player, nullptr));
        EXPECT_TRUE(anim_player_set_source(player, "/ext/anim/late.anim"));
        anim_player_free(player);
    });
}

TEST_F(AnimPlayerTest, AFileLoadsOnceAndPlaysAtItsRate) {
    struct Case {
        uint8_t fps;
        uint32_t period;
    };
    const Case cases[] = {{0, 0}, {1, 1000}, {8, 125}, {30, 33}};
    for (const Case& c : cases) {
        const std::string path = "/ext/anim/rate_" + std::to_string(c.fps) + ".anim";
        put_anim(path, plain_frames(4, 2, c.fps, {kRed, kGreen}));
        with_displays([&](Display& front, Display&) {
            AnimPlayer* player = anim_player_alloc(front.screen());
            ASSERT_TRUE(anim_player_set_source(player, path.c_str())) << int(c.fps);
            EXPECT_EQ(player->timer->period, c.period) << int(c.fps);
            EXPECT_FALSE(lv_timer_get_paused(player->timer));
            const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(player->canvas);
            EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_RGB888);
            EXPECT_EQ(buf->header.w, 4u);
            EXPECT_EQ(buf->header.h, 2u);

            // Gone from the card, but the same path is not loaded again.
            std::filesystem::remove(fake_storage_host_path(storage(), path));
            EXPECT_TRUE(anim_player_set_source(player, path.c_str()));
            EXPECT_FALSE(lv_timer_get_paused(player->timer));

            EXPECT_FALSE(anim_player_set_source(player, nullptr));
            EXPECT_FALSE(anim_player_start(player));
            anim_player_free(player);
        });
    }
}

TEST_F(AnimPlayerTest, TicksDecodeReportAndPauseWhenTheRangeIsFinished) {
    put_anim("/ext/anim/three.anim", plain_frames(4, 2, 10, {kRed, kGreen, kBlue}));
    with_displays([](Display& front, Display&) {
        AnimPlayer* player = anim_player_alloc(front.screen());
        std::vector<AnimFileFrameInfo> seen;
        anim_player_set_frame_callback(
            player,
            [](AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
                static_cast<std::vector<AnimFileFrameInfo>*>(context)->push_back(*info);
            },
            &seen);
        ASSERT_TRUE(anim_player_set_source(player, "/ext/anim/three.anim"));
        ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "default"));
        std::vector<uint32_t> colours;
        for (int i = 0; i < 4; i++) {
            tick(player);
            colours.push_back(shown(player));
        }
        EXPECT_EQ(colours, (std::vector<uint32_t>{kRed, kGreen, kBlue, kBlue}));
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_TRUE(seen[3].flags & AnimFileFrameFlagFinished);
        EXPECT_TRUE(lv_timer_get_paused(player->timer)) << "a finished range pauses the player";

        EXPECT_TRUE(anim_player_start(player));
        EXPECT_FALSE(lv_timer_get_paused(player->timer));
        EXPECT_TRUE(anim_player_pause(player));
        EXPECT_TRUE(lv_timer_get_paused(player->timer));

        anim_player_set_frame_callback(player, nullptr, nullptr);
        tick(player);
        EXPECT_EQ(seen.size(), 4u);
        anim_player_free(player);
    });
}

TEST_F(AnimPlayerTest, APictureHeldForSeveralTicksIsDrawnOnce) {
    anim_writer::Animation animation = plain_frames(4, 2, 10, {kRed, kGreen});
    animation.frames[0].duration = 3;
    put_anim("/ext/anim/held.anim", animation);
    with_displays([](Display& front, Display&) {
        AnimPlayer* player = anim_player_alloc(front.screen());
        ASSERT_TRUE(anim_player_set_source(player, "/ext/anim/held.anim"));
        std::vector<bool> redrawn;
        for (int i = 0; i < 6; i++) {
            lv_refr_now(front.display);
            tick(player);
            redrawn.push_back(front.display->inv_p > 0);
        }
        // Red for three ticks, green for one, then the loop: red again.
        EXPECT_EQ(redrawn, (std::vector<bool>{true, false, false, true, true, false}));
        EXPECT_EQ(shown(player), kRed);
        anim_player_free(player);
    });
}

} // namespace
