// LottieAnimation over the running Lottie service: frames reach the canvas, a missing file is
// refused, and a frame that cannot have the GUI lock within 16 ms is dropped without holding the
// service up.

#include "anim_fixture.h"
#include "lottie_animation_private.h"
#include "lottie_fixture.h"

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace gui_anim_test;

namespace {

class LottieAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        put("/ext/lottie/square.json", lottie_test::lottie_json(lottie_test::LottieFile{}));
    }
};

bool blank(const LottieAnimation* animation) {
    const uint32_t* px = animation->canvas_buf;
    return std::all_of(px, px + animation->canvas_buf_size / 4, [](uint32_t p) { return p == 0; });
}

// Lets the service's frames in for a while (the test holds the lock otherwise).
bool wait_unlocked(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; i++) {
        if (condition()) {
            return true;
        }
        lv_unlock();
        vexo_delay_ms(10);
        lv_lock();
    }
    return condition();
}

TEST_F(LottieAnimationTest, FramesArriveInAStraightAlphaCanvasOfTheFilesSize) {
    with_displays([](Display& front, Display&) {
        LottieAnimation* animation = lottie_animation_alloc(front.screen());
        EXPECT_FALSE(lottie_animation_set_source(animation, "/ext/lottie/missing.json"));
        ASSERT_TRUE(lottie_animation_set_source(animation, "/ext/lottie/square.json"));
        const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(animation->canvas);
        EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_ARGB8888);
        EXPECT_EQ(buf->header.w, 72u);
        EXPECT_EQ(buf->header.h, 16u);
        EXPECT_FALSE(lv_draw_buf_has_flag(buf, LV_IMAGE_FLAGS_PREMULTIPLIED));
        EXPECT_TRUE(wait_unlocked([&] { return !blank(animation); }));
        EXPECT_EQ(animation->canvas_buf[8 * 72 + 8], 0xFFFFFFFFu);
        lv_refr_now(front.display);
        EXPECT_EQ(front.pixel(8, 8), 0xFFFFFFu);
        EXPECT_EQ(front.pixel(30, 8), 0x000000u);
        // Half a pixel over, the white square's edges are translucent: white at part alpha in the
        // canvas, not the service's premultiplied grey.
        EXPECT_TRUE(lottie_animation_override_slot(animation, lottie_test::slot_json("offset", 0.5, 0).c_str()));
        uint32_t edge = 0;
        EXPECT_TRUE(wait_unlocked([&] {
            for (size_t i = 0; i < 72 * 16; i++) {
                const uint32_t a = animation->canvas_buf[i] >> 24;
                if (a > 0 && a < 255) {
                    edge = animation->canvas_buf[i];
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(edge & 0xFFFFFFu, 0xFFFFFFu) << std::hex << edge;
        EXPECT_FALSE(lottie_animation_override_slot(animation, "{"));
        lottie_animation_free(animation);
    });
}

TEST_F(LottieAnimationTest, AFrameThatCannotHaveTheLockInTimeIsDropped) {
    with_displays([](Display& front, Display&) {
        LottieAnimation* animation = lottie_animation_alloc(front.screen());
        ASSERT_TRUE(lottie_animation_set_source(animation, "/ext/lottie/square.json"));
        ASSERT_TRUE(wait_unlocked([&] { return !blank(animation); }));

        // Held well past the frame period: frames keep coming and none may wait for the lock.
        std::fill(animation->canvas_buf, animation->canvas_buf + animation->canvas_buf_size / 4, 0u);
        const auto before = std::chrono::steady_clock::now();
        vexo_delay_ms(200);
        EXPECT_TRUE(lottie_animation_override_slot(animation, lottie_test::slot_json("offset", 0, 1).c_str()));
        const auto answered = std::chrono::steady_clock::now() - before;
        EXPECT_LT(answered, std::chrono::milliseconds(200 + 150)) << "the service waited for the lock";
        vexo_delay_ms(200);
        EXPECT_TRUE(blank(animation)) << "a frame was copied without the lock";

        EXPECT_TRUE(wait_unlocked([&] { return !blank(animation); })) << "frames come back with the lock";
        lottie_animation_free(animation);
    });
}

} // namespace
