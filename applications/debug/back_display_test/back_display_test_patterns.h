#pragma once

// The patterns of the back display test and the greys they are drawn in.

#include <canvas.h>

#include <array>
#include <cstdint>

// The chosen grey, brightest first: BackDisplayTestColor15 (index 0) is white,
// BackDisplayTestColor0 (index 15) black.
typedef enum : uint8_t {
    BackDisplayTestColor15 = 0,
    BackDisplayTestColor14,
    BackDisplayTestColor13,
    BackDisplayTestColor12,
    BackDisplayTestColor11,
    BackDisplayTestColor10,
    BackDisplayTestColor9,
    BackDisplayTestColor8,
    BackDisplayTestColor7,
    BackDisplayTestColor6,
    BackDisplayTestColor5,
    BackDisplayTestColor4,
    BackDisplayTestColor3,
    BackDisplayTestColor2,
    BackDisplayTestColor1,
    BackDisplayTestColor0,
    BackDisplayTestColorCount,
} BackDisplayTestColor;

typedef enum : uint8_t {
    BackDisplayTestPatternFill = 0,
    BackDisplayTestPatternFillInverted,
    BackDisplayTestPatternChecker,
    BackDisplayTestPatternGradientH,
    BackDisplayTestPatternGradientV,
    BackDisplayTestPatternGradientHR,
    BackDisplayTestPatternGradientVR,
    BackDisplayTestPatternRand,
    BackDisplayTestPatternRandGr,
    BackDisplayTestPatternRandLines,
    BackDisplayTestPatternRandSquares,
    BackDisplayTestPatternTearingV,
    BackDisplayTestPatternTearingH,
    BackDisplayTestPatternCount,
} BackDisplayTestPattern;

// Index i is the grey whose three channels are each 255 - 17 i.
extern const std::array<Color, BackDisplayTestColorCount> back_display_test_colors;

// The grey's brightness as the front label shows it: 100 for index 0, 0 for index 15.
float back_display_test_brightness_percent(BackDisplayTestColor color);

// What the animated patterns carry from one frame to the next.
struct BackDisplayTestPatternState {
    int32_t tearing_x;
    int32_t tearing_y;
};

// Draws into a cleared canvas of `width` x `height` in the chosen grey.
using BackDisplayTestPatternDraw = void (*)(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color,
                                            BackDisplayTestPatternState* state);

struct BackDisplayTestPatternRow {
    BackDisplayTestPatternDraw draw;
    const char* name;
};

extern const std::array<BackDisplayTestPatternRow, BackDisplayTestPatternCount> back_display_test_patterns;
