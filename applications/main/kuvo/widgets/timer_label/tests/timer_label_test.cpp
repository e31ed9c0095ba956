// The timer label's faces (minutes, hours with superscript seconds, the condensed ten hours), its
// countdown colours on the toolkit's clock, and showing and hiding.

#include "anim_fixture.h"
#include "timer_label_private.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui_anim_test;

namespace {

// Moves the toolkit's clock and lets the animations take the new time.
void run_for(uint32_t ms) {
    advance(ms);
    lv_anim_refr_now();
}

int32_t x_of(lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return lv_obj_get_x(obj);
}

std::string text_of(Label* label) {
    return lv_label_get_text(lv_obj_get_child(&label_get_base(label)->base, 0));
}

class TimerLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        for (const char* asset : {"apps_assets/shared/fonts/kuvo_condensed_7.font", "apps_assets/shared/fonts/kuvo_superscript_7.font", "apps_assets/shared/fonts/kuvo_tiny.font"}) {
            put_asset(asset);
        }
    }
};

TEST_F(TimerLabelTest, FacesByTimeLeft) {
    struct Case {
        uint32_t seconds;
        const char* main;
        const char* seconds_text; // nullptr: hidden
        const char* golden;
    };
    const Case cases[] = {
        {3599, "59:59", nullptr, "timer_label_3599"},
        {3600, "1:00", "00", "timer_label_3600"},
        {36000, "10:00", "00", "timer_label_36000"},
        {59, "00:59", nullptr, nullptr},
        {35999, "9:59", "59", nullptr},
    };
    with_displays([&](Display& front, Display&) {
        hold_clock();
        TimerLabel* label = timer_label_alloc(front.screen());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.seconds);
            timer_label_set_time(label, c.seconds);
            EXPECT_EQ(text_of(label->main_label), c.main);
            EXPECT_EQ(widget_is_visible(label_get_base(label->seconds_label)), c.seconds_text != nullptr);
            if (c.seconds_text != nullptr) {
                EXPECT_EQ(text_of(label->seconds_label), c.seconds_text);
            }
            if (c.golden != nullptr) {
                EXPECT_EQ(front.golden(c.golden), "");
            }
        }
        timer_label_free(label);
    });
}

TEST_F(TimerLabelTest, CountdownFadesAtFourAndBlinksFromThree) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        TimerLabel* label = timer_label_alloc(front.screen());
        timer_label_set_preset(label, &kuvo_timer_label_presets[TimerLabelPresetRest]);
        timer_label_set_time(label, 5);
        EXPECT_EQ(front.golden("timer_label_white"), "");

        timer_label_set_time(label, 4);
        run_for(1000);
        EXPECT_EQ(front.golden("timer_label_4s_rest_base"), "");

        timer_label_set_time(label, 3);
        run_for(333);
        EXPECT_EQ(front.golden("timer_label_3s_rest_blink"), "");
        // ... and back on the base colour when the blink is over.
        run_for(700);
        EXPECT_EQ(front.golden("timer_label_3s_rest_base"), "");

        // More time (added while counting down) turns the text white again.
        timer_label_set_time(label, 65);
        EXPECT_EQ(front.golden("timer_label_white_65"), "");
        timer_label_free(label);
    });
}

TEST_F(TimerLabelTest, ShowAndHideSlideTheGradientAndFadeTheText) {
    with_displays([&](Display& front, Display&) {
        hold_clock();
        // Over white the gradient shows: it darkens behind the text, softly from its left edge.
        lv_obj_set_style_bg_color(&front.screen()->base, lv_color_white(), LV_PART_MAIN);
        TimerLabel* label = timer_label_alloc(front.screen());
        timer_label_set_time(label, 754);
        timer_label_enable_background(label, true);
        lv_obj_t* gradient = &label->bg_gradient->base;
        lv_obj_t* text = &flex_box_get_base(label->main_layout)->base;
        EXPECT_EQ(front.golden("timer_label_background"), "");

        timer_label_hide(label, false);
        EXPECT_EQ(x_of(gradient), 40);
        EXPECT_EQ(lv_obj_get_style_opa(text, LV_PART_MAIN), LV_OPA_TRANSP);

        timer_label_show(label, true);
        run_for(200);
        // The text waits for the gradient.
        EXPECT_EQ(lv_obj_get_style_opa(text, LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_LT(x_of(gradient), 40);
        run_for(500);
        EXPECT_EQ(x_of(gradient), 0);
        EXPECT_EQ(lv_obj_get_style_opa(text, LV_PART_MAIN), LV_OPA_COVER);

        // Showing what is shown starts nothing.
        timer_label_show(label, true);
        EXPECT_EQ(lv_anim_count_running(), 0u);

        timer_label_hide(label, true);
        run_for(400);
        EXPECT_EQ(lv_obj_get_style_opa(text, LV_PART_MAIN), LV_OPA_TRANSP);
        run_for(300);
        EXPECT_EQ(x_of(gradient), 40);
        timer_label_free(label);
    });
}

TEST(TimerLabelDeathTest, NullArgumentsStopTheSystem) {
    EXPECT_DEATH(timer_label_set_time(nullptr, 1), "");
    EXPECT_DEATH(timer_label_set_preset(nullptr, &kuvo_timer_label_presets[0]), "");
}

} // namespace
