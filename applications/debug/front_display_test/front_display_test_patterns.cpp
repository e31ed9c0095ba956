/*
 * Draws the test pictures from the canvas size and one colour, and lists them and the colours in
 * two tables; the drawing functions have internal linkage, so other code reaches them through the
 * table. A call draws one whole picture and keeps no state of its own. Still pictures leave the
 * counter unnamed, the moving bars take their width from it, and noise only advances it. Unlit
 * pixels are not written, so whatever the canvas held before would show through.
 */
#include "front_display_test_patterns.h"

#include <cstdlib>

namespace {

// The range is half open, so a bar_width of 0 draws nothing, as at the start of each animated
// cycle.
void fill_columns(Canvas* canvas, int32_t x, int32_t bar_width, int32_t height, Color color) {
    for (int32_t column = x; column < x + bar_width; column++) {
        for (int32_t y = 0; y < height; y++) canvas_draw_pixel(canvas, column, y, color);
    }
}

// Squares of 4 by 4 pixels are lit where the sum of the cell numbers is even: pixel (5, 2) is in
// cell 1, 0 and stays dark, pixel (5, 6) in cell 1, 1 is lit.
void chess(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            if ((x / 4 + y / 4) % 2 == 0) canvas_draw_pixel(canvas, x, y, color);
        }
    }
}

void horizontal_lines(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    for (int32_t y = 0; y < height; y += 2) {
        for (int32_t x = 0; x < width; x++) canvas_draw_pixel(canvas, x, y, color);
    }
}

void vertical_lines(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    for (int32_t x = 0; x < width; x += 2) fill_columns(canvas, x, 1, height, color);
}

void full_fill(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    fill_columns(canvas, 0, width, height, color);
}

// Bars and gaps are both a sixth of the width: at 72 pixels, bars of 12 start at 0, 24 and 48. The
// width must be at least 6, or the step would be zero.
void rectangulars(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    const int32_t bar = width / 6;
    for (int32_t x = 0; x < width; x += 2 * bar) fill_columns(canvas, x, bar, height, color);
}

void cross(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    // Lines take their colour from the canvas, not from an argument, so it is set before the first
    // one.
    canvas_set_line_color(canvas, color);
    canvas_draw_line(canvas, 0, 0, width - 1, height - 1);
    canvas_draw_line(canvas, 0, height - 1, width - 1, 0);
}

void frame(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    canvas_set_line_color(canvas, color);
    canvas_draw_line(canvas, 0, 0, width - 1, 0);
    canvas_draw_line(canvas, 0, height - 1, width - 1, height - 1);
    canvas_draw_line(canvas, 0, 0, 0, height - 1);
    canvas_draw_line(canvas, width - 1, 0, width - 1, height - 1);
}

// The product is computed as int, so 255 * 255 does not overflow; 200 at brightness 128 gives 100.
uint8_t scaled(uint8_t channel, int32_t brightness) {
    return static_cast<uint8_t>(channel * brightness / 255);
}

// Full colour on the left falls towards black: at a width of 100, column 0 has brightness 255,
// column 50 has 128 and column 99 has 3.
void gradient(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    for (int32_t x = 0; x < width; x++) {
        const int32_t brightness = 255 - x * 255 / width;
        // The channels are given in the order blue, green, red.
        const Color shade{scaled(color.b, brightness), scaled(color.g, brightness), scaled(color.r, brightness), 0xFF};
        fill_columns(canvas, x, 1, height, shade);
    }
}

// The column number itself is the level, so neighbouring columns differ by a single step. A
// channel counts only as present or absent: column 20 of yellow has red and green at 20 and blue
// at 0.
void gradient_low(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t*) {
    for (int32_t x = 0; x < width; x++) {
        const auto value = static_cast<uint8_t>(x);
        const Color shade{color.b != 0 ? value : uint8_t{0}, color.g != 0 ? value : uint8_t{0},
                          color.r != 0 ? value : uint8_t{0}, 0xFF};
        fill_columns(canvas, x, 1, height, shade);
    }
}

// Each bar starts at a third of the width; multiplying before dividing spreads the remainder, so a
// width of 100 gives 0, 33 and 66.
void three_bars(Canvas* canvas, int32_t width, int32_t height, Color color, int32_t bar_width) {
    for (int32_t i = 0; i < 3; i++) fill_columns(canvas, i * width / 3, bar_width, height, color);
}

// Bars grow by one column a draw and start over before filling their third: at a width of 72 they
// go from 0 to 23, then back to 0. The width must be at least 3 for the modulo.
void animated_fill(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* counter) {
    three_bars(canvas, width, height, color, static_cast<int32_t>(*counter % static_cast<uint32_t>(width / 3)));
    (*counter)++;
}

// Two columns a draw: at a width of 72 the bars go 0, 2, up to 22, then 0 again, half as many
// draws as animated_fill needs.
void animated_half_fill(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* counter) {
    three_bars(canvas, width, height, color, static_cast<int32_t>((2 * *counter) % static_cast<uint32_t>(width / 3)));
    (*counter)++;
}

// Each pixel is drawn with a chance of one in one_in, chosen anew on every call.
void noise(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* counter, int one_in) {
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            if (std::rand() % one_in == 0) canvas_draw_pixel(canvas, x, y, color);
        }
    }
    (*counter)++;
}

void noise_10(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* counter) {
    noise(canvas, width, height, color, counter, 10);
}

void noise_25(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* counter) {
    noise(canvas, width, height, color, counter, 4);
}

void noise_50(Canvas* canvas, int32_t width, int32_t height, Color color, uint32_t* counter) {
    noise(canvas, width, height, color, counter, 2);
}

} // namespace

const std::array<FrontDisplayTestColor, kFrontDisplayTestColorCount> front_display_test_color = {{
    {"Red", color_hex_to_rgb(0xFF0000)},
    {"Green", color_hex_to_rgb(0x00FF00)},
    {"Blue", color_hex_to_rgb(0x0000FF)},
    {"Yellow", color_hex_to_rgb(0xFFFF00)},
    {"Cyan", color_hex_to_rgb(0x00FFFF)},
    {"Purple", color_hex_to_rgb(0xFF00FF)},
    {"White", color_hex_to_rgb(0xFFFFFF)},
}};

// The array's size is fixed in the header: with an entry too few it would still compile, leaving a
// null draw pointer at the end.
const std::array<FrontDisplayTestPattern, kFrontDisplayTestPatternCount> front_display_test_pattern = {{
    {chess, "Chess"},
    {horizontal_lines, "Horizontal Lines"},
    {vertical_lines, "Vertical Lines"},
    {full_fill, "Full Fill"},
    {rectangulars, "Rectangulars"},
    {cross, "Cross"},
    {frame, "Frame"},
    {gradient, "Gradient"},
    {gradient_low, "Gradient Low Brightness"},
    {animated_fill, "Animated Rectangulars Fill"},
    {animated_half_fill, "Animated Rectangulars Half Fill"},
    {noise_10, "Animated Fill 10% Noise"},
    {noise_25, "Animated Fill 25% Noise"},
    {noise_50, "Animated Fill 50% Noise"},
}};
