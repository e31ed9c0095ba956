// The window's picture: both panels scaled without smoothing (a pixel of the device stays a
// square of the window), the LED matrix as the eye sees it, the OLED as its PNG has it (its
// controller's grey levels are already steps of even lightness on a panel seen like a monitor's),
// then the status line.

#include "board_window_private.h"

#include "board_log.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace board_window {

const char* const kLegend =
    "UP/DOWN/WHEEL: ENCODER  ENTER: OK  BACKSPACE/ESC: BACK  SPACE: START  1-5: SWITCH  P: POWER ON  F12: PNG";

namespace {

constexpr uint32_t kBackground = 0x202020;
constexpr uint32_t kText = 0xD0D0D0;
constexpr uint32_t kDim = 0x808080;

void fill(Canvas& canvas, const Rect& r, uint32_t colour) {
    for (uint32_t y = r.y; y < r.y + r.h; ++y) {
        std::fill_n(canvas.begin() + y * kWidth + r.x, r.w, colour);
    }
}

// The lights as they glow: the effect's colour dimmed by its alpha and the brightness. Effects
// that move (fade, blink, rainbow) run in the co-processor; the window shows their colour.
uint32_t lights_colour(const CoprocessorLights& l) {
    if (l.preset == 0) {
        return 0;
    }
    const uint32_t scale = l.alpha * l.brightness; // of 255 * 100
    const auto dim = [scale](uint8_t c) { return c * scale / (255u * 100u); };
    return dim(l.red) << 16 | dim(l.green) << 8 | dim(l.blue);
}

} // namespace

uint8_t perceived_level(uint8_t level) {
    static const auto table = [] {
        std::array<uint8_t, 256> levels{};
        for (uint32_t i = 0; i < levels.size(); ++i) {
            const double y = i / 255.0;
            constexpr double kEpsilon = 216.0 / 24389.0; // (6/29)^3, where the cube root takes over
            constexpr double kKappa = 24389.0 / 27.0;    // (29/3)^3, the linear segment's slope
            const double lightness = y > kEpsilon ? 116.0 * std::cbrt(y) - 16.0 : kKappa * y;
            levels[i] = static_cast<uint8_t>(std::lround(lightness * 2.55));
        }
        return levels;
    }();
    return table[level];
}

bool Scene::same_status(const Scene& other) const {
    return has_lights == other.has_lights && switch_position == other.switch_position
        && lights.preset == other.lights.preset && lights.red == other.lights.red
        && lights.green == other.lights.green && lights.blue == other.lights.blue
        && lights.alpha == other.lights.alpha && lights.brightness == other.lights.brightness;
}

void sample(const BoardWindowOptions& sources, Scene* scene) {
    board_led_chain_get_screen_pixels(sources.front, scene->front.data());
    board_ssd1320_get_pixels(sources.oled, scene->back.data());
    scene->has_lights = sources.lights != nullptr;
    scene->lights = scene->has_lights ? coprocessor_status_lights_get(sources.lights) : CoprocessorLights{};
    scene->switch_position = sources.input != nullptr ? coprocessor_input_get_switch(sources.input) : -1;
}

void compose_front(const Scene& scene, Canvas& canvas) {
    std::array<uint32_t, BOARD_LED_CHAIN_WIDTH> seen{};
    for (uint32_t y = 0; y < kFrontRect.h; ++y) {
        if (y % kFrontScale == 0) {
            const uint8_t* source = &scene.front[(y / kFrontScale) * BOARD_LED_CHAIN_WIDTH * 3];
            for (uint32_t x = 0; x < BOARD_LED_CHAIN_WIDTH; ++x) {
                const uint8_t* p = source + x * 3;
                seen[x] = uint32_t{perceived_level(p[0])} << 16 | uint32_t{perceived_level(p[1])} << 8
                    | perceived_level(p[2]);
            }
        }
        uint32_t* row = &canvas[(kFrontRect.y + y) * kWidth + kFrontRect.x];
        for (uint32_t x = 0; x < kFrontRect.w; ++x) {
            row[x] = seen[x / kFrontScale];
        }
    }
}

void compose_back(const Scene& scene, Canvas& canvas) {
    for (uint32_t y = 0; y < kBackRect.h; ++y) {
        uint32_t* row = &canvas[(kBackRect.y + y) * kWidth + kBackRect.x];
        const uint8_t* source = &scene.back[(y / kBackScale) * BOARD_SSD1320_WIDTH];
        for (uint32_t x = 0; x < kBackRect.w; ++x) {
            // 4-bit levels spread over 8 bits, as oled.png has them.
            const uint32_t grey = source[x / kBackScale] * 17u;
            row[x] = grey << 16 | grey << 8 | grey;
        }
    }
}

void compose_status(const Scene& scene, Canvas& canvas) {
    fill(canvas, kStatusRect, kBackground);
    const uint32_t top = kStatusRect.y + 8;
    // The lights' swatch, framed so that lights that are off still show where they are.
    const Rect frame{kBackRect.x, top, 16, 16};
    fill(canvas, frame, kDim);
    fill(canvas, {frame.x + 1, frame.y + 1, frame.w - 2, frame.h - 2}, lights_colour(scene.lights));
    std::string status;
    if (scene.has_lights) {
        const char* preset = coprocessor_status_lights_preset_name(scene.lights.preset);
        status = std::string("LIGHTS: ") + (preset != nullptr ? preset : "?") + " "
            + std::to_string(scene.lights.brightness) + "%";
    } else {
        status = "LIGHTS: -";
    }
    const char* position = scene.switch_position >= 0
        ? coprocessor_input_switch_name(static_cast<CoprocessorSwitch>(scene.switch_position))
        : nullptr;
    status += std::string("   SWITCH: ") + (position != nullptr ? position : "-");
    draw_text(canvas, frame.x + frame.w + 8, top + 1, 2, status, kText);
    draw_text(canvas, kBackRect.x, top + 16 + 10, 1, kLegend, kDim);
}

Canvas compose(const Scene& scene) {
    Canvas canvas(kWidth * kHeight, kBackground);
    compose_front(scene, canvas);
    compose_back(scene, canvas);
    compose_status(scene, canvas);
    return canvas;
}

bool write_png(const Canvas& canvas, const std::string& path) {
    std::vector<uint8_t> rgb(canvas.size() * 3);
    for (size_t i = 0; i < canvas.size(); ++i) {
        rgb[i * 3 + 0] = static_cast<uint8_t>(canvas[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(canvas[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(canvas[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        board_log("window: cannot write %s: %s", path.c_str(), image.message);
        return false;
    }
    return true;
}

} // namespace board_window
