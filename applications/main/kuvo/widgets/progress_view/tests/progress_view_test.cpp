// The progress view's rows: bar sizes by cycle count, the done, filling, blinking and grey bars
// in frames, scrolling along long rows, and indexes past the row.

#include "anim_fixture.h"
#include "progress_view_private.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace gui_anim_test;

namespace {

// Moves the clock in steps of at most 50 ms and runs the animations after each. The last step
// takes the remainder: 1166 ms is 23 steps of 50 and one of 16.
void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

lv_obj_t* row_of(ProgressView* view) {
    lv_obj_t* obj = &progress_view_get_base(view)->base;
    // Layout is computed lazily in LVGL, so positions read straight after a rebuild could be
    // stale.
    lv_obj_update_layout(obj);
    return obj;
}

// One view serves all seven counts, so each pass also checks that a rebuild leaves no old bars
// behind.
TEST(ProgressViewTest, BarsFillTheDisplayUpToSevenCycles) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        ProgressView* view = progress_view_alloc(front.screen());
        for (uint32_t cycles = 1; cycles <= 7; cycles++) {
            SCOPED_TRACE(cycles);
            progress_view_set_progress(view, 0, cycles, false);
            lv_obj_t* row = row_of(view);
            ASSERT_EQ(lv_obj_get_child_count(row), 2 * cycles - 1);
            lv_obj_t* last = lv_obj_get_child(row, -1);
            // The right edge of the last bar covers all widths and gaps at once; for 2 cycles it
            // is 31 + 1 + 8 + 1 + 31 = 72.
            EXPECT_EQ(lv_obj_get_x(last) + lv_obj_get_width(last), 72);
        }
        progress_view_free(view);
    });
}

TEST(ProgressViewTest, Frames) {
    struct Case {
        uint32_t cycles;
        uint32_t index;
        bool wait_next;
        uint32_t after_ms;
        const char* golden;
    };
    // The times follow the animations' delays. A fill runs from 1000 to 1333 ms, so 1166 is about
    // halfway and 1400 is past the end; a blink starts at 1000 and peaks at 1500. The 7 cycle row
    // reaches its scroll at 600 ms but fits the display, so its target is 0.
    const Case cases[] = {
        {1, 0, false, 0, "progress_view_1_covered"},
        {1, 0, false, 1400, "progress_view_1_filled"},
        {2, 0, true, 1500, "progress_view_2_wait_blink"},
        {3, 2, false, 1166, "progress_view_3_filling"},
        {3, 1, true, 0, "progress_view_3_wait"},
        {7, 6, true, 700, "progress_view_7_wait_scrolled"},
        {35, 40, false, 1400, "progress_view_35_scrolled"},
    };
    with_displays([&](Display& front, Display&) {
        hold_clock();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.golden);
            ProgressView* view = progress_view_alloc(front.screen());
            progress_view_set_progress(view, c.index, c.cycles, c.wait_next);
            run_for(c.after_ms);
            EXPECT_EQ(front.golden(c.golden), "");
            progress_view_free(view);
        }
    });
}

// Covers the three scroll cases on one view: a bar ahead of the current one, the last bar, and no
// scroll at all.
TEST(ProgressViewTest, LongRowsScrollToKeepTheCurrentBarInView) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        ProgressView* view = progress_view_alloc(front.screen());
        progress_view_set_progress(view, 6, 35, false);
        lv_obj_t* row = row_of(view);
        ASSERT_EQ(lv_obj_get_child_count(row), 69u);
        EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(row, 0)), 6);
        EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(row, 1)), 3);
        // The scroll waits 600 ms, then brings bar 13 in at the right edge.
        run_for(550);
        EXPECT_EQ(lv_obj_get_scroll_x(row), 0);
        // This makes 950 ms in total, past the 600 ms wait and the 300 ms slide.
        run_for(400);
        lv_obj_t* ahead = lv_obj_get_child(row, 13);
        // Bar 13 starts at 73 and is 3 wide, so the expected scroll is 4.
        EXPECT_EQ(lv_obj_get_scroll_x(row), lv_obj_get_x(ahead) + lv_obj_get_width(ahead) - 72);

        // Near the end the last bar is the one kept in view.
        progress_view_set_progress(view, 66, 35, true);
        // With wait_next the scroll has no duration, so 650 ms is enough where a slide would need
        // 900.
        run_for(650);
        row = row_of(view);
        // The last bar starts at 34 x 6 + 34 x 3 + 68 gaps = 374, which gives 374 + 6 - 72 = 308.
        EXPECT_EQ(lv_obj_get_scroll_x(row), lv_obj_get_x(lv_obj_get_child(row, -1)) + 6 - 72);

        // Up to the sixth phase the row stays at its start.
        progress_view_set_progress(view, 5, 35, false);
        // The wait is longer than a whole scroll, so one wrongly left over from the previous call
        // would show.
        run_for(1000);
        EXPECT_EQ(lv_obj_get_scroll_x(row_of(view)), 0);
        progress_view_free(view);
    });
}

TEST(ProgressViewTest, IndexAtOrPastTheEndShowsEveryBarDone) {
    // Three cycles make bars 0 to 4: these are the last bar, one past it, an index beyond the
    // scroll threshold, and one where adding 1 wraps to 0.
    const uint32_t indexes[] = {4, 5, 9, UINT32_MAX};
    with_displays([&](Display& front, Display&) {
        hold_clock();
        for (uint32_t index : indexes) {
            SCOPED_TRACE(index);
            ProgressView* view = progress_view_alloc(front.screen());
            progress_view_set_progress(view, index, 3, true);
            lv_obj_t* row = row_of(view);
            ASSERT_EQ(lv_obj_get_child_count(row), 5u);
            // Nothing blinks: no bar carries a highlight.
            for (uint32_t k = 0; k < 5; k++) {
                EXPECT_EQ(lv_obj_get_child_count(lv_obj_get_child(row, static_cast<int32_t>(k))), 0u);
            }
            EXPECT_EQ(front.golden("progress_view_3_all_done"), "");
            progress_view_free(view);
        }
    });
}

// Without the early return for zero cycles, 2 x 0 - 1 would wrap to a huge bar count.
TEST(ProgressViewTest, NoCyclesNoBars) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        ProgressView* view = progress_view_alloc(front.screen());
        progress_view_set_progress(view, 0, 0, false);
        EXPECT_EQ(lv_obj_get_child_count(row_of(view)), 0u);
        progress_view_free(view);
    });
}

TEST(ProgressViewDeathTest, NullViewStopsTheSystem) {
    EXPECT_DEATH(progress_view_set_progress(nullptr, 0, 1, false), "");
}

} // namespace
