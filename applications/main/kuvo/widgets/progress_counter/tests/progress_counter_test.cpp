// The progress counter: the previous value first, the roll to the done value, and a done count of
// 0 shown as it is.

#include "anim_fixture.h"
#include "progress_counter_private.h"

#include <gtest/gtest.h>

using namespace gui_anim_test;

namespace {

void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

TEST(ProgressCounterTest, RollsFromThePreviousValue) {
    struct Case {
        uint32_t done;
        uint32_t total;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {2, 3, "progress_counter_1_of_3", "progress_counter_2_of_3"},
        {10, 35, "progress_counter_9_of_35", "progress_counter_10_of_35"},
        // No cycle done (a timer changed from elsewhere): 0 at once, nothing to roll from.
        {0, 3, "progress_counter_0_of_3", "progress_counter_0_of_3"},
    };
    with_displays([&](Display& front, Display&) {
        hold_clock();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.done);
            ProgressCounter* counter = progress_counter_alloc(front.screen());
            widget_set_align(progress_counter_get_base(counter), AlignTopMid);
            widget_set_pos(progress_counter_get_base(counter), 0, 3);
            progress_counter_set_values(counter, c.done, c.total);
            EXPECT_EQ(front.golden(c.before), "");
            run_for(450);
            EXPECT_EQ(front.golden(c.before), "");
            run_for(400);
            EXPECT_EQ(front.golden(c.after), "");
            progress_counter_free(counter);
        }
    });
}

TEST(ProgressCounterDeathTest, NullCounterStopsTheSystem) {
    EXPECT_DEATH(progress_counter_set_values(nullptr, 1, 2), "");
}

} // namespace
