// The overview label's minute texts and its highlight, which lights WORK and then REST.

#include "anim_fixture.h"
#include "overview_label_private.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui_anim_test;

namespace {

// Moves the clock in a single jump and then runs the animations once, so only the state at the end
// of the span is seen.
void run_for(uint32_t ms) {
    advance(ms);
    lv_anim_refr_now();
}

// The text sits in an LVGL label that is the first child of the Label's base widget.
std::string text_of(Label* label) {
    return lv_label_get_text(lv_obj_get_child(&label_get_base(label)->base, 0));
}

class OverviewLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        for (const char* asset : {"apps_assets/shared/fonts/kuvo_tiny.font"}) {
            put_asset(asset);
        }
    }
};

TEST_F(OverviewLabelTest, MinutesHoursAndBoth) {
    struct Case {
        uint32_t work;
        uint32_t rest;
        const char* work_text;
        const char* rest_text;
        // Null skips the image comparison for that row.
        const char* golden;
    };
    // The rows cover both sides of the hour: 59 and 60, then 61 for the padded minutes, whole
    // hours, and 0.
    const Case cases[] = {
        {20, 5, "20m", "5m", "overview_label_20_5"},
        {60, 59, "1h", "59m", "overview_label_60"},
        {90, 480, "1:30", "8h", "overview_label_90"},
        {0, 61, "0m", "1:01", nullptr},
    };
    with_displays([&](Display& front, Display&) {
        hold_clock();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.work);
            OverviewLabel* label = overview_label_alloc(front.screen());
            overview_label_set_intervals(label, c.work, c.rest);
            EXPECT_EQ(text_of(label->columns[OverviewLabelColumnWork].bottom_label), c.work_text);
            EXPECT_EQ(text_of(label->columns[OverviewLabelColumnRest].bottom_label), c.rest_text);
            if (c.golden != nullptr) {
                EXPECT_EQ(front.golden(c.golden), "");
            }
            // The highlights have not finished here, so this also frees a label with live
            // animations.
            overview_label_free(label);
        }
    });
}

TEST_F(OverviewLabelTest, WorkLightsFirstThenRest) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        OverviewLabel* label = overview_label_alloc(front.screen());
        overview_label_set_intervals(label, 25, 5);
        // At 250 ms WORK has just reached full colour, while REST is still waiting out its delay.
        run_for(250);
        EXPECT_EQ(front.golden("overview_label_work_lit"), "");
        // At 1250 ms in total WORK has finished its fall and REST its rise.
        run_for(1000);
        EXPECT_EQ(front.golden("overview_label_rest_lit"), "");
        // At 2500 ms in total REST, which ends at 2250, is done as well.
        run_for(1250);
        EXPECT_EQ(lv_anim_count_running(), 0u);
        EXPECT_EQ(front.golden("overview_label_dim"), "");
        overview_label_free(label);
    });
}

} // namespace
