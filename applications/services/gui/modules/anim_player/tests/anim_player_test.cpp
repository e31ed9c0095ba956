// AnimPlayer on the toolkit over a card folder: loading and refusing files, the timer's period,
// ticks and their callback, redraws only of pictures that change.

#include "anim_fixture.h"
#include "anim_player_private.h"

#include "fake_storage.h"
#include "log_capture.h"

#include "../../../../../../lib/lvgl/src/lv_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace gui_anim_test;

namespace {

// Drives a player by hand, one tick at a time, over small animations written to the card folder.
// Each frame has its own colour, so the first pixel of the decoded buffer tells which frame a tick
// produced. Along with the colours, the tests compare the timer's state, the reports to the frame
// callback and the areas the toolkit has marked for redraw. The last test damages the encoded
// bytes before writing them, which ties it to the exact layout of the file.
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGrey = 0x404040;

// The colour of the player's first decoded pixel, 0xRRGGBB.
uint32_t shown(AnimPlayer* player) {
    // The toolkit keeps RGB888 pixels as blue, green, red: a red pixel is the bytes 00 00 FF, and
    // px[2] moves up to give 0xFF0000.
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
        // With no file behind the player, start, pause and section selection all refuse.
        EXPECT_FALSE(anim_player_start(player));
        EXPECT_FALSE(anim_player_pause(player));
        EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));

        // The file appears, but the same path is not tried again until another was set.
        put_anim("/ext/anim/late.anim", plain_frames(4, 2, 10, {kRed}));
        // The player still holds this path from the failed attempt, so it answers from memory.
        // Setting null forgets the path, which returns false as nothing is loaded, and the next
        // call really opens the file.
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
    // Periods are 1000 / fps in whole milliseconds, so 30 fps expects 33, and a rate of 0 expects
    // a period of 0.
    const Case cases[] = {{0, 0}, {1, 1000}, {8, 125}, {30, 33}};
    for (const Case& c : cases) {
        const std::string path = "/ext/anim/rate_" + std::to_string(c.fps) + ".anim";
        put_anim(path, plain_frames(4, 2, c.fps, {kRed, kGreen}));
        with_displays([&](Display& front, Display&) {
            AnimPlayer* player = anim_player_alloc(front.screen());
            // The rate is cast to int for the message because a uint8_t would print as a
            // character. A failed assertion leaves just this lambda, so the remaining rates still
            // run.
            ASSERT_TRUE(anim_player_set_source(player, path.c_str())) << int(c.fps);
            EXPECT_EQ(player->timer->period, c.period) << int(c.fps);
            EXPECT_FALSE(lv_timer_get_paused(player->timer));
            const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(player->canvas);
            EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_RGB888);
            EXPECT_EQ(buf->header.w, 4u);
            EXPECT_EQ(buf->header.h, 2u);

            // Gone from the card, but the same path is not loaded again.
            std::filesystem::remove(fake_storage_host_path(storage(), path));
            // The answer is true because the open file is still held, not because the path was
            // looked up again.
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
                // The info is copied because the pointer refers to a local of the player's tick
                // and is gone once the callback returns.
                static_cast<std::vector<AnimFileFrameInfo>*>(context)->push_back(*info);
            },
            &seen);
        ASSERT_TRUE(anim_player_set_source(player, "/ext/anim/three.anim"));
        // Loading selected "default" as a loop, which would start over after blue; without the
        // loop flag the range can finish.
        ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "default"));
        std::vector<uint32_t> colours;
        // Three frames and one tick more: the fourth carries the Finished flag and leaves blue in
        // the buffer.
        for (int i = 0; i < 4; i++) {
            tick(player);
            colours.push_back(shown(player));
        }
        EXPECT_EQ(colours, (std::vector<uint32_t>{kRed, kGreen, kBlue, kBlue}));
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_TRUE(seen[3].flags & AnimFileFrameFlagFinished);
        EXPECT_TRUE(lv_timer_get_paused(player->timer)) << "a finished range pauses the player";

        // Finishing pauses the timer but keeps the file, so the player can be started again.
        EXPECT_TRUE(anim_player_start(player));
        EXPECT_FALSE(lv_timer_get_paused(player->timer));
        EXPECT_TRUE(anim_player_pause(player));
        EXPECT_TRUE(lv_timer_get_paused(player->timer));

        // With the callback cleared, one more tick must leave the count at 4.
        anim_player_set_frame_callback(player, nullptr, nullptr);
        tick(player);
        EXPECT_EQ(seen.size(), 4u);
        anim_player_free(player);
    });
}

TEST_F(AnimPlayerTest, APictureHeldForSeveralTicksIsDrawnOnce) {
    anim_writer::Animation animation = plain_frames(4, 2, 10, {kRed, kGreen});
    // Red now lasts three ticks and green one, so the loop is four ticks long and the six ticks
    // below give red, red, red, green, red, red.
    animation.frames[0].duration = 3;
    put_anim("/ext/anim/held.anim", animation);
    with_displays([](Display& front, Display&) {
        AnimPlayer* player = anim_player_alloc(front.screen());
        ASSERT_TRUE(anim_player_set_source(player, "/ext/anim/held.anim"));
        std::vector<bool> redrawn;
        for (int i = 0; i < 6; i++) {
            // Drawing everything pending first empties the display's list of invalid areas, so a
            // count above 0 after the tick comes from that tick alone.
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

// Overwrites four bytes in place, lowest first: 6 becomes 06 00 00 00. The vector must already
// reach offset + 4.
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Broken files stop the player at their first failure: one log line, the timer paused, the last
// good picture kept (the load-error picture when there was none), and nothing tried again
// however often the player is started.
TEST_F(AnimPlayerTest, AFrameThatFailsStopsThePlayerOnTheLastGoodPicture) {
    // Three raw frames of 4 x 2 (24 bytes and a 4-byte header each) after the one "default"
    // section: 36 header bytes, then a 21-byte section chunk.
    constexpr size_t kFramesStart = 36 + 21;
    // With 57 bytes ahead of the frames and 28 for each, the whole file is 57 + 3 * 28 = 141
    // bytes.
    constexpr size_t kFrameBytes = 4 + 24;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        // Colours shown after each of five ticks; 0 for the load-error picture.
        std::vector<uint32_t> shown;
    };
    const Case cases[] = {
        {"six frames declared, three stored",
         [](std::vector<uint8_t>& bytes) {
             // Six frames counted from 0 end at index 5, so the section's field is raised together
             // with the count. The fourth tick then asks for a frame that is not stored, and blue
             // stays.
             put_u32(bytes, 32, 6);
             put_u32(bytes, 36 + 4, 5);
         },
         {kRed, kGreen, kBlue, kBlue, kBlue}},
        {"the last frame's body cut short",
         [](std::vector<uint8_t>& bytes) {
             // The frames shrink from 84 bytes to 74, and the size at offset 20 is lowered to
             // match. Red and green are whole; the third frame fails, so green stays.
             bytes.resize(bytes.size() - 10);
             put_u32(bytes, 20, static_cast<uint32_t>(3 * kFrameBytes - 10));
         },
         {kRed, kGreen, kGreen, kGreen, kGreen}},
        {"the first frame's body cut short",
         [](std::vector<uint8_t>& bytes) {
             // Ten bytes remain after the section: the first frame's 4-byte header and 6 of its 24
             // body bytes. No picture is ever decoded, hence the load-error picture at each tick.
             bytes.resize(kFramesStart + 10);
             put_u32(bytes, 20, 10);
         },
         {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        anim_writer::Animation animation = plain_frames(4, 2, 10, {kRed, kGreen, kBlue});
        // Raw frames have a fixed size, which the offsets and cuts above depend on.
        for (anim_writer::Frame& frame : animation.frames) {
            frame.encoding = anim_writer::Encoding::Raw;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(anim_writer::encode(animation, bytes, error)) << error;
        // Checks the layout before damaging it: if the encoder wrote other sizes, the fixed
        // offsets would hit the wrong fields.
        ASSERT_EQ(bytes.size(), kFramesStart + 3 * kFrameBytes);
        c.damage(bytes);
        put("/ext/anim/broken.anim", std::string(bytes.begin(), bytes.end()));
        with_displays([&](Display& front, Display&) {
            AnimPlayer* player = anim_player_alloc(front.screen());
            size_t errors_seen = 0;
            anim_player_set_frame_callback(
                player,
                [](AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
                    *static_cast<size_t*>(context) += (info->flags & AnimFileFrameFlagError) ? 1 : 0;
                },
                &errors_seen);
            // Capturing starts before the load, so that a line logged at any point from here on is
            // counted.
            LogCapture log;
            // Loading succeeds even for the damaged files, because frames are read later, at the
            // ticks.
            ASSERT_TRUE(anim_player_set_source(player, "/ext/anim/broken.anim")) << c.what;
            std::vector<uint32_t> shown_after;
            for (size_t i = 0; i < c.shown.size(); i++) {
                tick(player);
                // The canvas's source is checked first, since the buffer holds no decoded pixels
                // when the first frame failed.
                const bool load_error = lv_image_get_src(player->canvas) == &lv_image_load_error;
                shown_after.push_back(load_error ? 0 : shown(player));
            }
            EXPECT_EQ(shown_after, c.shown) << c.what;
            EXPECT_TRUE(lv_timer_get_paused(player->timer)) << c.what;
            // A module that plays the file again (a menu, a title card, a prompt) gets nothing.
            EXPECT_FALSE(anim_player_start(player)) << c.what;
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default")) << c.what;
            // A tick without a file returns before the callback, so the error count must still be
            // 1.
            tick(player);
            EXPECT_EQ(errors_seen, 1u) << c.what;
            const std::string text = log.text();
            EXPECT_NE(text.find("Load error"), std::string::npos) << c.what;
            // The first and last match being the same means exactly one line; the check above
            // rules out that both are npos.
            EXPECT_EQ(text.find("Load error"), text.rfind("Load error")) << c.what << ": more than one line\n" << text;
            EXPECT_FALSE(anim_player_set_source(player, "/ext/anim/broken.anim")) << c.what << ": tried again";
            anim_player_free(player);
        });
    }
}

} // namespace
