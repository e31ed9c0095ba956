// The prompt overlay on the toolkit's clock: the callback between waves, the target following
// the wave's frames, and holding Start, which presses the target and stops the waves.

#include "anim_fixture.h"
#include "prompt_overlay_private.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gui_anim_test;

namespace {

// Small steps matter here: the timeline acts when it sees the values 1 and 2, and a single leap of
// 3000 ms could pass over both.
void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

void count_call(void* context) {
    ++*static_cast<int*>(context);
}

int32_t offset_of(Widget* target) {
    return lv_obj_get_style_translate_y(&target->base, LV_PART_MAIN);
}

// Sends any key and event type, releases included, and returns whether the overlay handled it.
bool press(PromptOverlay* overlay, InputKey key, InputType type) {
    const InputEvent event{key, type};
    return widget_input(prompt_overlay_get_base(overlay), &event);
}

TEST(PromptOverlayTest, WavesNudgeTheTargetAndTheCallbackRunsBetweenThem) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        Widget* target = widget_alloc(front.screen());
        PromptOverlay* overlay = prompt_overlay_alloc(front.screen());
        prompt_overlay_set_animation_target(overlay, target);
        int calls = 0;
        prompt_overlay_set_callback(overlay, count_call, &calls);

        // The wave starts 1000 ms of delay plus a third of the 3000 ms timeline after creation;
        // the extra 50 ms makes sure that step was taken.
        run_for(2050);
        // The wave has restarted: after the dark frame the overlay rested on, the target follows
        // the wave's first frames.
        std::vector<int32_t> offsets;
        // The 32 ticks are one resting frame, the 30 frames of the offset table, and one frame
        // past it that must give 0.
        for (int frame = 0; frame < 32; frame++) {
            tick(&overlay->base);
            offsets.push_back(offset_of(target));
        }
        const std::vector<int32_t> expected = {0, 0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0};
        EXPECT_EQ(offsets, expected);
        EXPECT_EQ(calls, 0);
        // Now at 3050 ms, just past the first callback at about 3000; the next wait ends at 6050,
        // just past the second.
        run_for(1000);
        EXPECT_EQ(calls, 1);
        run_for(3000);
        EXPECT_EQ(calls, 2);
        // The overlay goes first because it still holds a pointer to the target.
        prompt_overlay_free(overlay);
        widget_free(target);
    });
}

TEST(PromptOverlayTest, HoldingStartPressesTheTargetAndStopsTheWaves) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        Widget* target = widget_alloc(front.screen());
        PromptOverlay* overlay = prompt_overlay_alloc(front.screen());
        prompt_overlay_set_animation_target(overlay, target);
        int calls = 0;
        prompt_overlay_set_callback(overlay, count_call, &calls);

        EXPECT_FALSE(press(overlay, InputKeyOk, InputTypePress));
        EXPECT_FALSE(press(overlay, InputKeyStart, InputTypeShort));
        EXPECT_TRUE(press(overlay, InputKeyStart, InputTypePress));
        EXPECT_EQ(offset_of(target), 2);
        // A frame played while Start is held must not reset the pressed offset.
        tick(&overlay->base);
        EXPECT_EQ(offset_of(target), 2);
        // Long enough for callbacks at about 3000 and 6000 ms if the timeline were still running.
        run_for(6000);
        EXPECT_EQ(calls, 0);

        EXPECT_TRUE(press(overlay, InputKeyStart, InputTypeRelease));
        EXPECT_EQ(offset_of(target), 0);
        // The release starts the timeline over, delay included, so the callback is due about 3000
        // ms later: not yet at 2900, done by 3100.
        run_for(2900);
        EXPECT_EQ(calls, 0);
        run_for(200);
        EXPECT_EQ(calls, 1);
        prompt_overlay_free(overlay);
        widget_free(target);
    });
}

TEST(PromptOverlayDeathTest, NullOverlayStopsTheSystem) {
    EXPECT_DEATH(prompt_overlay_set_callback(nullptr, count_call, nullptr), "");
}

} // namespace
