// The summary label's two displays and the cross-fade between them, back and forth.

#include "anim_fixture.h"
#include "summary_label_private.h"

#include <gtest/gtest.h>

using namespace gui_anim_test;

namespace {

// Moves the clock in steps of at most 50 ms and refreshes the animations after each, so they pass
// through intermediate values instead of jumping to the end. A span of 130 ms runs as 50, 50 and
// 30.
void run_for(uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
        advance(std::min<uint32_t>(50, ms - step));
        lv_anim_refr_now();
    }
}

class SummaryLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        for (const char* asset : {"apps_assets/kuvo/images/tick_red_6x5.image"}) {
            put_asset(asset);
        }
    }
};

TEST_F(SummaryLabelTest, SwitchesBetweenCyclesAndMessage) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        SummaryLabel* label = summary_label_alloc(front.screen());
        widget_set_pos(summary_label_get_base(label), 0, 5);
        EXPECT_EQ(front.golden("summary_label_message"), "");

        summary_label_set_cycles_count(label, 4);
        EXPECT_EQ(front.golden("summary_label_cycles"), "");

        summary_label_switch_display(label);
        // 100 of the 250 ms have passed, so both displays are partly visible; the 200 ms that
        // follow take the switch past its end.
        run_for(100);
        EXPECT_EQ(front.golden("summary_label_crossing"), "");
        run_for(200);
        EXPECT_EQ(front.golden("summary_label_message"), "");

        summary_label_switch_display(label);
        run_for(300);
        EXPECT_EQ(front.golden("summary_label_cycles"), "");

        // A switch asked for while one runs finishes that one and goes back.
        summary_label_switch_display(label);
        run_for(100);
        // The first switch is settled on the message, then the second starts from there and leads
        // back to the cycles.
        summary_label_switch_display(label);
        run_for(300);
        EXPECT_EQ(front.golden("summary_label_cycles"), "");
        summary_label_free(label);
    });
}

// The handle is checked before any LVGL call, so this needs no fixture.
TEST(SummaryLabelDeathTest, NullLabelStopsTheSystem) {
    EXPECT_DEATH(summary_label_switch_display(nullptr), "");
}

} // namespace
