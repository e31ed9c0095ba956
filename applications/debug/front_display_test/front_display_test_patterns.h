#pragma once

// The patterns and colours of the front display test.

#include <canvas.h>

#include <array>
#include <cstdint>

namespace front_display_test {

constexpr uint8_t kColorCount = 7;
constexpr uint8_t kPatternCount = 14;

struct NamedColor {
    const char* name;
    Color color;
};

extern const std::array<NamedColor, kColorCount> colors;

// Draws into a cleared canvas of `width` x `height`; `frame` is the counter the animated
// patterns share, advanced by each of them when it draws.
using PatternDraw = void (*)(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* frame);

struct Pattern {
    PatternDraw draw;
    const char* name;
};

extern const std::array<Pattern, kPatternCount> patterns;

} // namespace front_display_test
