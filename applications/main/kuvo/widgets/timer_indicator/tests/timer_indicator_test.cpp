// The timer indicator over the built assets: the three presets and the transition in frames, the
// slot text the progress becomes (exact, both directions, out-of-range and NaN progress), and a
// direction the indicator does not know.

#include "anim_fixture.h"
#include "timer_indicator_private.h"

#include <lottie_animation_private.h>

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace gui_anim_test;

namespace {

// Puts in place the assets behind the three presets and the transition. The list repeats the paths
// of the tables in timer_indicator.cpp without their "/ext/" prefix, so a path changed there has
// to change here too.
class TimerIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        for (const char* asset : {
                 "apps_assets/kuvo/animations/particles_kuvo_41x16.anim",
                 "apps_assets/kuvo/animations/particles_rest_41x16.anim",
                 "apps_assets/kuvo/animations/indicator_kuvo_72x16.anim",
                 "apps_assets/kuvo/animations/indicator_kuvo_transition_72x16.anim",
                 "apps_assets/kuvo/lottie/progress_kuvo_41x16.json",
                 "apps_assets/kuvo/lottie/progress_rest_41x16.json",
                 "apps_assets/kuvo/images/indicator_kuvo_41x16.image",
                 "apps_assets/kuvo/images/indicator_rest_41x16.image",
             }) {
            put_asset(asset);
        }
    }
};

// Moves the clock in steps of at most 50 ms and runs the animations after each, so they pass
// through intermediate values instead of jumping to the end. 333 ms becomes six steps of 50 and
// one of 33.
void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

// Lets the Lottie service's frames in (the test holds the toolkit's lock otherwise).
bool wait_unlocked(const std::function<bool()>& condition) {
    // Gives up after 300 sleeps of 10 ms, about three seconds. The lock is taken again before the
    // condition is tested, so the condition may read toolkit objects, and the caller holds the
    // lock on return.
    for (int i = 0; i < 300; i++) {
        if (condition()) {
            return true;
        }
        lv_unlock();
        vexo_delay_ms(10);
        lv_lock();
    }
    // One more look, because the last sleep may have let the awaited frame in.
    return condition();
}

// Tells whether a canvas pixel is anything but zero. The buffer is indexed by pixel, row after
// row, with the canvas width as the row length; x and y must lie inside the canvas.
bool lit(const LottieAnimation* lottie, int32_t x, int32_t y) {
    const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(lottie->canvas);
    return lottie->canvas_buf[static_cast<size_t>(y) * buf->header.w + x] != 0;
}

// Spells out the expected text with the same spacing as the format in timer_indicator_format_slot.
// The comparison is exact, so a change of blanks there fails here.
std::string slot(const char* id, const char* x, const char* y) {
    return std::string("{ \"") + id + "\": {  \"p\": {   \"k\": [     " + x + ",     " + y + "   ]}}}";
}

TEST_F(TimerIndicatorTest, ProgressBecomesTheSlotText) {
    struct Case {
        TimerIndicatorPresetId preset;
        float progress;
        std::string text;
    };
    // The work preset runs from 0 to 38 px along x and the rest preset from 0 to 22 px along y, so
    // a progress of 0.5 gives 19.00 and 11.00. A progress of 7.0 is clamped to 1 and gives 22.00.
    const Case cases[] = {
        {TimerIndicatorPresetWork, 0.0f, slot("hor_offset", "0.00", "0.00")},
        {TimerIndicatorPresetWork, 0.5f, slot("hor_offset", "19.00", "0.00")},
        {TimerIndicatorPresetWork, 1.0f, slot("hor_offset", "38.00", "0.00")},
        {TimerIndicatorPresetRest, 0.0f, slot("ver_offset", "0.00", "0.00")},
        {TimerIndicatorPresetRest, 0.5f, slot("ver_offset", "0.00", "11.00")},
        {TimerIndicatorPresetRest, 1.0f, slot("ver_offset", "0.00", "22.00")},
        // What a phase of no length gives (0 / 0), and values past the ends.
        {TimerIndicatorPresetWork, NAN, slot("hor_offset", "0.00", "0.00")},
        {TimerIndicatorPresetWork, -0.5f, slot("hor_offset", "0.00", "0.00")},
        {TimerIndicatorPresetRest, 7.0f, slot("ver_offset", "0.00", "22.00")},
    };
    with_displays([&](Display& front, Display&) {
        // One indicator goes through the whole table, so each case after the first also replaces a
        // preset that is already showing.
        TimerIndicator* indicator = timer_indicator_alloc(front.screen());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[c.preset], nullptr);
            timer_indicator_set_progress(indicator, c.progress);
            EXPECT_EQ(indicator->slot_store, c.text);
        }
        // Without a progress part there is nothing to move.
        timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[TimerIndicatorPresetInfinite], nullptr);
        // The cases before left text in the store; clearing it makes an unwanted write show up.
        indicator->slot_store[0] = '\0';
        timer_indicator_set_progress(indicator, 0.5f);
        EXPECT_STREQ(indicator->slot_store, "");
        timer_indicator_free(indicator);
    });
}

TEST_F(TimerIndicatorTest, PresetFrames) {
    with_displays([&](Display& front, Display&) {
        TimerIndicator* indicator = timer_indicator_alloc(front.screen());

        timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[TimerIndicatorPresetWork], nullptr);
        tick(indicator->bg_anim);
        timer_indicator_set_progress(indicator, 0.5f);
        // Frames arrive some time after the slot is set. Half of 38 px is 19, so the wait ends on
        // a frame lit at x 19 and still dark at x 24; taking the golden earlier could catch a
        // different frame.
        ASSERT_TRUE(wait_unlocked([&] { return lit(indicator->progress_lottie, 19, 8) && !lit(indicator->progress_lottie, 24, 8); }));
        // The width follows the content and is worked out at layout time, so the layout has to be
        // brought up to date before the width is read.
        lv_obj_update_layout(&indicator->base.base);
        EXPECT_EQ(lv_obj_get_width(&indicator->base.base), 41);
        EXPECT_EQ(front.golden("timer_indicator_work_half"), "");

        timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[TimerIndicatorPresetRest], nullptr);
        tick(indicator->bg_anim);
        timer_indicator_set_progress(indicator, 0.5f);
        // The same wait along y: half of 22 px is 11, so row 11 is lit while row 14 is still dark.
        ASSERT_TRUE(wait_unlocked([&] { return lit(indicator->progress_lottie, 20, 11) && !lit(indicator->progress_lottie, 20, 14); }));
        EXPECT_EQ(front.golden("timer_indicator_rest_half"), "");

        timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[TimerIndicatorPresetInfinite], nullptr);
        // Without a transition the old parts are removed inside the call, so both pointers are
        // already null here.
        EXPECT_EQ(indicator->progress_lottie, nullptr);
        EXPECT_EQ(indicator->fg_image, nullptr);
        tick(indicator->bg_anim);
        lv_obj_update_layout(&indicator->base.base);
        EXPECT_EQ(lv_obj_get_width(&indicator->base.base), 72);
        EXPECT_EQ(front.golden("timer_indicator_infinite"), "");
        timer_indicator_free(indicator);
    });
}

TEST_F(TimerIndicatorTest, TransitionNarrowsThenShowsThePreset) {
    with_displays([&](Display& front, Display&) {
        // With the clock held, the width can be read at the very start of the transition and again
        // at a known time in it.
        hold_clock();
        TimerIndicator* indicator = timer_indicator_alloc(front.screen());
        timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[TimerIndicatorPresetInfinite], nullptr);
        TimerIndicatorPreset preset = kuvo_timer_indicator_presets[TimerIndicatorPresetWork];
        const TimerIndicatorTransition& transition = kuvo_timer_indicator_transitions[0];
        timer_indicator_set_preset(indicator, &preset, &transition);
        // The caller's preset may go away: the indicator keeps its own copy of the paths.
        preset = {};
        lv_obj_t* obj = &indicator->base.base;
        // While the transition plays, the background player is the one part present; the work
        // preset's Lottie and image are built when it completes.
        EXPECT_EQ(indicator->progress_lottie, nullptr);
        EXPECT_EQ(indicator->fg_image, nullptr);
        lv_obj_update_layout(obj);
        // Starting the animation applies its first value at once, so the width is 70 before any
        // time has passed.
        EXPECT_EQ(lv_obj_get_width(obj), 70);

        // Half of the transition's 666 ms, which leaves the width strictly between its ends, 70
        // and 39.
        run_for(333);
        for (int frame = 0; frame < 10; frame++) {
            tick(indicator->bg_anim);
        }
        lv_obj_update_layout(obj);
        EXPECT_LT(lv_obj_get_width(obj), 70);
        EXPECT_GT(lv_obj_get_width(obj), 39);
        EXPECT_EQ(front.golden("timer_indicator_transition_middle"), "");
        // The preset's Lottie comes next, and its frames wait on the toolkit's clock.
        release_clock();

        // 333 + 400 = 733 ms is past the 666 ms duration, so the completion callback has built the
        // work parts and given the width back to the content: 41, not the 39 the animation ended
        // on.
        run_for(400);
        ASSERT_NE(indicator->progress_lottie, nullptr);
        ASSERT_NE(indicator->fg_image, nullptr);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 41);
        timer_indicator_free(indicator);
    });
}

TEST(TimerIndicatorDeathTest, UnknownDirectionStopsTheSystem) {
    // The formatter prints with this size as its limit, so a caller's buffer must be at least this
    // large.
    char text[TIMER_INDICATOR_SLOT_SIZE];
    // The direction is checked before anything is printed, so the buffer needs no content.
    EXPECT_DEATH(timer_indicator_format_slot(text, static_cast<TimerIndicatorProgressDirection>(2), 1.0f),
                 "Invalid TimerIndicatorProgressDirection value");
}

TEST(TimerIndicatorDeathTest, NullArgumentsStopTheSystem) {
    // The handle is checked before anything else is touched, so these calls need neither assets
    // nor a display. The empty pattern accepts any message.
    EXPECT_DEATH(timer_indicator_set_progress(nullptr, 0.5f), "");
    EXPECT_DEATH(timer_indicator_set_preset(nullptr, &kuvo_timer_indicator_presets[0], nullptr), "");
}

} // namespace
