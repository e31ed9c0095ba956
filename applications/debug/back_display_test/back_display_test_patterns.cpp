/*
 * Holds the drawing functions of the test patterns and the two tables through which they are
 * reached. Each function has the same signature and gets a cleared canvas, its size and a grey
 * index, which it turns into a colour through back_display_test_colors. Most work is done pixel by
 * pixel through fill_rect. The tearing patterns alone keep something between frames, in the state
 * the caller passes in; the random ones draw afresh on each call.
 */
#include "back_display_test_patterns.h"

#include <cstdlib>

namespace {

constexpr int32_t kStripes = 16;
constexpr int32_t kSquare = 16;
constexpr int32_t kBar = 10;
constexpr int32_t kBarStep = 5;

constexpr Color grey_color(uint8_t level) {
    return Color{level, level, level, 0xFF};
}


// Gives 0 to bound - 1, and 0 for a bound of zero or less, which also avoids a remainder by zero.
int32_t random_below(int32_t bound) {
    return bound > 0 ? std::rand() % bound : 0;
}

// The right and lower edges are exclusive, so a zero width or height draws nothing. Clipping is
// not done here.
void fill_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, Color color) {
    for (int32_t row = y; row < y + height; row++) {
        for (int32_t column = x; column < x + width; column++) canvas_draw_pixel(canvas, column, row, color);
    }
}

void fill(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    fill_rect(canvas, 0, 0, width, height, back_display_test_colors[color]);
}

void fill_inverted(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    // Mirrors the index within 0 to 15: index 3 (level 204) becomes 12 (level 51).
    fill_rect(canvas, 0, 0, width, height, back_display_test_colors[BackDisplayTestColor0 - color]);
}

void checker(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    const Color shade = back_display_test_colors[color];
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            // Pixel (20, 5) lies in square (1, 0), an odd sum, and stays as cleared; (20, 20) lies
            // in (1, 1) and is drawn.
            if ((x / kSquare + y / kSquare) % 2 == 0) canvas_draw_pixel(canvas, x, y, shade);
        }
    }
}

// Stripe i in grey i; `reverse` keeps the stripes with 15 - i > colour instead of i >= colour.
void stripes(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, bool vertical, bool reverse) {
    // On 160 x 80 a vertical stripe is 10 pixels wide and a horizontal one 5 high. Integer
    // division leaves a remainder uncovered if the size isn't a multiple of 16.
    const int32_t extent = (vertical ? width : height) / kStripes;
    for (int32_t i = 0; i < kStripes; i++) {
        // For colour 4 the forward form shows stripes 4 to 15 and the reverse form 0 to 10. At
        // colour 15 forward leaves just the black stripe and reverse leaves none.
        const bool shown = reverse ? (kStripes - 1 - i) > color : i >= color;
        if (!shown) continue;
        const Color shade = back_display_test_colors[i];
        if (vertical) {
            fill_rect(canvas, i * extent, 0, extent, height, shade);
        } else {
            fill_rect(canvas, 0, i * extent, width, extent, shade);
        }
    }
}

void gradient_h(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    stripes(canvas, width, height, color, true, false);
}

void gradient_v(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    stripes(canvas, width, height, color, false, false);
}

void gradient_hr(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    stripes(canvas, width, height, color, true, true);
}

void gradient_vr(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    stripes(canvas, width, height, color, false, true);
}

void rand_pixels(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    const Color shade = back_display_test_colors[color];
    // 1280 draws on 160 x 80; positions may repeat, so fewer pixels can end up lit.
    for (int32_t i = 0; i < width * height / 10; i++) {
        canvas_draw_pixel(canvas, random_below(width), random_below(height), shade);
    }
}

void rand_greys(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    const int32_t level = back_display_test_colors[color].g;
    for (int32_t i = 0; i < width * height / 10; i++) {
        // The + 1 makes the chosen grey itself reachable; for black the bound is 1 and the result
        // 0.
        const auto shade = static_cast<uint8_t>(random_below(level + 1));
        canvas_draw_pixel(canvas, random_below(width), random_below(height), grey_color(shade));
    }
}

void rand_lines(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    canvas_set_line_color(canvas, back_display_test_colors[color]);
    for (int32_t i = 0; i < 30; i++) {
        canvas_draw_line(canvas, random_below(width), random_below(height), random_below(width), random_below(height));
    }
}

void rand_squares(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState*) {
    const Color shade = back_display_test_colors[color];
    for (int32_t i = 0; i < 10; i++) {
        // Sizes run from 0 to 19, and a size of 0 draws nothing.
        const int32_t size = random_below(20);
        fill_rect(canvas, random_below(width), random_below(height), size, size, shade);
    }
}

void tearing_v(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState* state) {
    const Color shade = back_display_test_colors[color];
    // Drawn one column at a time so that the bar wraps: from 155 it covers 155 to 159 and then 0
    // to 4.
    for (int32_t i = 0; i < kBar; i++) fill_rect(canvas, (state->tearing_x + i) % width, 0, 1, height, shade);
    // Advances per call, not per time, so a redraw caused by a key also moves the bar. At width
    // 160 it is back at its start after 32 calls.
    state->tearing_x = (state->tearing_x + kBarStep) % width;
}

void tearing_h(Canvas* canvas, int32_t width, int32_t height, BackDisplayTestColor color, BackDisplayTestPatternState* state) {
    const Color shade = back_display_test_colors[color];
    for (int32_t i = 0; i < kBar; i++) fill_rect(canvas, 0, (state->tearing_y + i) % height, width, 1, shade);
    // At height 80 the cycle is 16 calls.
    state->tearing_y = (state->tearing_y + kBarStep) % height;
}

constexpr std::array<Color, BackDisplayTestColorCount> greys() {
    std::array<Color, BackDisplayTestColorCount> out{};
    for (uint8_t i = 0; i < BackDisplayTestColorCount; i++) {
        // An even step of 17 takes index 0 to 255 and index 15 to exactly 0.
        out[i] = grey_color(static_cast<uint8_t>(255 - 17 * i));
    }
    return out;
}

} // namespace

const std::array<Color, BackDisplayTestColorCount> back_display_test_colors = greys();

float back_display_test_brightness_percent(BackDisplayTestColor color) {
    // Index 3 gives 12 * 100 / 15 = 80.
    return static_cast<float>(BackDisplayTestColor0 - color) * 100.0f / static_cast<float>(BackDisplayTestColor0);
}

// Rows must stand in the order of BackDisplayTestPattern, which is used as the index. A new
// enumerator without its row would leave a null draw pointer at the end, and the redraw would call
// it.
const std::array<BackDisplayTestPatternRow, BackDisplayTestPatternCount> back_display_test_patterns = {{
    {fill, "Fill"},
    {fill_inverted, "Fill inverted"},
    {checker, "Checker"},
    {gradient_h, "Gradient H"},
    {gradient_v, "Gradient V"},
    {gradient_hr, "Gradient HR"},
    {gradient_vr, "Gradient VR"},
    {rand_pixels, "Rand"},
    {rand_greys, "Rand Gr"},
    {rand_lines, "Rand Lines"},
    {rand_squares, "Rand Squares"},
    {tearing_v, "Tearing V"},
    {tearing_h, "Tearing H"},
}};
