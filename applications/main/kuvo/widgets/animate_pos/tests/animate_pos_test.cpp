// The vertical slide on the toolkit's clock: the widget jumps to its start,
// overshoots its target on the way and ends exactly on it.

#include "anim_fixture.h"

#include <animate_pos.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace gui_anim_test;

namespace {

int32_t y_of(Widget* widget) {
    lv_obj_update_layout(&widget->base);
    return lv_obj_get_y(&widget->base);
}

TEST(AnimatePosTest, WaitsThenOvershootsAndSettlesOnTheTarget) {
    start();
    with_displays([](Display& front, Display&) {
        Widget* widget = widget_alloc(front.screen());
        widget_set_width(widget, 10);
        widget_set_height(widget, 4);
        widget_set_pos(widget, 0, 3);
        animate_pos_y(widget, -4, 10, 100);

        // The start takes effect at once; the movement waits for the delay.
        advance(5);
        lv_anim_refr_now();
        EXPECT_EQ(y_of(widget), -4);

        int32_t highest = -100;
        for(int step = 0; step < 12; step++) {
            advance(10);
            lv_anim_refr_now();
            highest = std::max(highest, y_of(widget));
        }
        EXPECT_GT(highest, 10);
        EXPECT_EQ(y_of(widget), 10);
        widget_free(widget);
    });
}

TEST(AnimatePosDeathTest, NullWidgetStopsTheSystem) {
    EXPECT_DEATH(animate_pos_y(nullptr, 0, 1, 10), "");
}

} // namespace
