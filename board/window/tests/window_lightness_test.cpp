// The window's lift of the matrix's levels: black and full white keep their levels, no level
// shows darker than a lower one, and the levels between are CIE lightness (each checked against
// L* worked out by hand from the level taken as relative luminance).

#include "board_window_private.h"

#include <gtest/gtest.h>

namespace {

using board_window::perceived_level;

TEST(WindowLightnessTest, LevelsAreShownAtTheirLightness) {
    struct Case {
        uint8_t level, shown;
    };
    // 2: the straight segment near black (903.3 * Y); 3 and up: 116 * cbrt(Y) - 16.
    constexpr Case kCases[] = {
        {0, 0}, {2, 18}, {3, 26}, {12, 66}, {46, 126}, {128, 194}, {200, 232}, {255, 255},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(perceived_level(c.level), c.shown) << "level " << int{c.level};
    }
}

TEST(WindowLightnessTest, NoLevelShowsDarkerThanALowerOneOrThanItself) {
    for (int level = 1; level < 256; ++level) {
        EXPECT_GE(perceived_level(static_cast<uint8_t>(level)), perceived_level(static_cast<uint8_t>(level - 1)))
            << "level " << level;
        EXPECT_GE(perceived_level(static_cast<uint8_t>(level)), level) << "level " << level;
    }
}

} // namespace
