#pragma once

// The patterns of the back display test and the greys they are drawn in.

#include <canvas.h>

#include <array>
#include <cstdint>

namespace back_patterns {

constexpr uint8_t kColorCount = 16;
constexpr uint8_t kPatternCount = 13;

// Index i is the grey 255 - 17 i: index 0 is white, index 15 black.
uint8_t grey(uint8_t color_index);
// The grey's brightness as the front label shows it: 100 for index 0, 0 for index 15.
float brightness_percent(uint8_t color_index);

// What the animated patterns carry from one frame to the next.
struct PatternState {
    int32_t tearing_x;
    int32_t tearing_y;
};

// Draws into a cleared canvas of `width` x `height` in the grey of `color_index`.
using PatternDraw = void (*)(Canvas* canvas, int32_t width, int32_t height, uint8_t color_index,
                             PatternState* state);

struct Pattern {
    PatternDraw draw;
    const char* name;
};

extern const std::array<Pattern, kPatternCount> patterns;

} // namespace back_patterns
