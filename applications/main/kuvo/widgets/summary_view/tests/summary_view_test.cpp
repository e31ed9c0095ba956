// The summary view: bar sizes by cycle count, the light-up sequence in frames, and when the
// completed callback runs (once, after the last bar; at once without bars).

#include "anim_fixture.h"
#include "summary_view_private.h"

#include <gtest/gtest.h>

using namespace gui_anim_test;

namespace {

// Advances the clock by at most 50 ms at a time with an animation refresh after each step, so that
// fades started by the sequence get their own steps within the same run.
void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

void count_call(void* context) {
    ++*static_cast<int*>(context);
}

TEST(SummaryViewTest, BarsByCycleCount) {
    struct Case {
        uint32_t cycles;
        uint32_t bars;
        int32_t width;
    };
    // 3 cycles give 70 / 3 = 23 pixels a bar; 12 and 35 are both cut to 10 bars of 7.
    const Case cases[] = {{1, 1, 70}, {3, 3, 23}, {10, 10, 7}, {12, 10, 7}, {35, 10, 7}};
    with_displays([&](Display& front, Display&) {
        hold_clock();
        SummaryView* view = summary_view_alloc(front.screen());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.cycles);
            // The same view is used for each case, so the child count also shows that the earlier
            // bars were removed.
            summary_view_set_cycles_count(view, c.cycles);
            // LVGL works out sizes lazily, so the layout is brought up to date before the width is
            // read.
            lv_obj_update_layout(&summary_view_get_base(view)->base);
            ASSERT_EQ(lv_obj_get_child_count(&summary_view_get_base(view)->base), c.bars);
            EXPECT_EQ(lv_obj_get_width(view->elements[0].bar), c.width);
        }
        summary_view_free(view);
    });
}

TEST(SummaryViewTest, BarsLightUpInTurnThenTheCallbackRuns) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        SummaryView* view = summary_view_alloc(front.screen());
        widget_set_align(summary_view_get_base(view), AlignCenter);
        int calls = 0;
        summary_view_set_completed_callback(view, count_call, &calls);
        summary_view_set_cycles_count(view, 12);
        EXPECT_EQ(front.golden("summary_view_12_empty"), "");
        // 500 ms of delay and 750 of the sequence's 1000 ms: some bars are lit and others have yet
        // to start.
        run_for(1250);
        EXPECT_EQ(front.golden("summary_view_12_lighting"), "");
        EXPECT_EQ(calls, 0);
        // The last bar starts near the end of the eased sequence (1500 ms) and is in 500 ms later.
        run_for(500);
        EXPECT_EQ(calls, 0);
        // That makes 2050 ms in total, past the latest possible end of 500 + 1000 + 500 ms.
        run_for(300);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(front.golden("summary_view_12_done"), "");
        // Running on shows that the callback is not repeated.
        run_for(1000);
        EXPECT_EQ(calls, 1);
        summary_view_free(view);
    });
}

TEST(SummaryViewTest, NoCyclesCompletesAtOnce) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        SummaryView* view = summary_view_alloc(front.screen());
        int calls = 0;
        summary_view_set_completed_callback(view, count_call, &calls);
        summary_view_set_cycles_count(view, 0);
        // Checked before the clock moves, so the call must have come from within the setter.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(lv_obj_get_child_count(&summary_view_get_base(view)->base), 0u);
        // Longer than a full light-up takes, which shows that no sequence was left running to call
        // again.
        run_for(2500);
        EXPECT_EQ(calls, 1);
        summary_view_free(view);
    });
}

TEST(SummaryViewDeathTest, NullViewStopsTheSystem) {
    EXPECT_DEATH(summary_view_set_cycles_count(nullptr, 1), "");
}

} // namespace
