#pragma once

// The patterns and colours of the front display test.

#include <canvas.h>

#include <array>
#include <cstdint>

constexpr uint8_t kFrontDisplayTestColorCount = 7;
constexpr uint8_t kFrontDisplayTestPatternCount = 14;

struct FrontDisplayTestColor {
    const char* name;
    Color color;
};

extern const std::array<FrontDisplayTestColor, kFrontDisplayTestColorCount> front_display_test_color;

// Draws into a cleared canvas of `width` x `height`; `frame` is the counter the animated
// patterns share, advanced by each of them when it draws.
using FrontDisplayTestPatternDraw = void (*)(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* frame);

struct FrontDisplayTestPattern {
    FrontDisplayTestPatternDraw draw;
    const char* name;
};

extern const std::array<FrontDisplayTestPattern, kFrontDisplayTestPatternCount> front_display_test_pattern;
