#pragma once

// The window's picture without SDL: what it shows (a scene sampled from the chips), how the
// scene is laid out on the canvas, and the canvas as a PNG. Shared by the window, the "screen"
// command and the tests.

#include "board_window.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace board_window {

struct Rect {
    uint32_t x, y, w, h;
};

constexpr uint32_t kFrontScale = 8;
constexpr uint32_t kBackScale = 4;
constexpr uint32_t kWidth = 656;
constexpr uint32_t kHeight = 512;
constexpr Rect kFrontRect{(kWidth - BOARD_LED_CHAIN_WIDTH * kFrontScale) / 2, 8, BOARD_LED_CHAIN_WIDTH * kFrontScale,
                          BOARD_LED_CHAIN_HEIGHT * kFrontScale};
constexpr Rect kBackRect{(kWidth - BOARD_SSD1320_WIDTH * kBackScale) / 2, kFrontRect.y + kFrontRect.h + 8,
                         BOARD_SSD1320_WIDTH * kBackScale, BOARD_SSD1320_HEIGHT * kBackScale};
constexpr Rect kStatusRect{0, kBackRect.y + kBackRect.h, kWidth, kHeight - (kBackRect.y + kBackRect.h)};
static_assert(kBackRect.x + kBackRect.w <= kWidth && kStatusRect.h >= 40);

// Pixels as 0x00RRGGBB, rows from the top.
using Canvas = std::vector<uint32_t>;

struct Scene {
    std::array<uint8_t, BOARD_LED_CHAIN_WIDTH * BOARD_LED_CHAIN_HEIGHT * 3> front{}; // sRGB, as front.png
    std::array<uint8_t, BOARD_SSD1320_WIDTH * BOARD_SSD1320_HEIGHT> back{};           // levels 0..15
    bool has_lights = false;
    CoprocessorLights lights{};
    int switch_position = -1; // CoprocessorSwitch, -1 without co-processor

    bool same_status(const Scene& other) const;
};

// What the chips show now. `input` and `lights` may be NULL.
void sample(const BoardWindowOptions& sources, Scene* scene);

// A canvas of kWidth x kHeight with the background and everything of the scene.
Canvas compose(const Scene& scene);
void compose_front(const Scene& scene, Canvas& canvas);
void compose_back(const Scene& scene, Canvas& canvas);
void compose_status(const Scene& scene, Canvas& canvas);

// Text in the window's 5x7 capitals (lower case is drawn as upper case; characters without a
// glyph as blanks), each dot `scale` pixels square. Returns the x after the text.
uint32_t draw_text(Canvas& canvas, uint32_t x, uint32_t y, uint32_t scale, const std::string& text, uint32_t colour);

// The window's level for one channel of an LED that the matrix's picture (front.png) shows at
// `level`. That picture gives each LED's luminance as a fraction of the matrix's full white, as a
// monitor reproduces it; but a lit LED is a small source far brighter than the room the eye has
// adapted to, and looks far brighter than the same fraction of a monitor's white. The window
// takes the picture's level as relative luminance Y and shows its CIE lightness:
// 255 * L*(Y) / 100, so 0 stays 0, full stays full and the dim levels of a low brightness are
// lifted to what the eye makes of them (a level of 12 is shown at 66).
uint8_t perceived_level(uint8_t level);

// Writes the canvas as an 8-bit RGB PNG. False (logged) when the file cannot be written.
bool write_png(const Canvas& canvas, const std::string& path);

// The line every window shows at its foot.
extern const char* const kLegend;

} // namespace board_window
