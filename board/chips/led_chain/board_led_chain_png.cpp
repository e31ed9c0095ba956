// What the matrix shows as a PNG: for a screen, or the chips' grey values as they are.

#include "board_led_chain.h"

#include "board_log.h"

#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kSamples = BOARD_LED_CHAIN_WIDTH * BOARD_LED_CHAIN_HEIGHT * 3;

// Grey values are linear light; a screen expects sRGB-encoded levels. A table, because the
// board's window converts every frame it shows.
const std::array<uint8_t, 65536>& screen_levels() {
    static const auto table = [] {
        std::array<uint8_t, 65536> levels{};
        for (uint32_t grey = 0; grey < levels.size(); ++grey) {
            const double light = grey / 65535.0;
            const double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
            levels[grey] = static_cast<uint8_t>(std::lround(encoded * 255.0));
        }
        return levels;
    }();
    return table;
}

bool write(const char* path, const std::vector<uint8_t>& bytes, int depth) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        board_log("front: cannot write %s", path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        board_log("front: cannot encode %s", path);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, BOARD_LED_CHAIN_WIDTH, BOARD_LED_CHAIN_HEIGHT, depth, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (depth == 8) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    png_write_info(png, info);
    const size_t stride = BOARD_LED_CHAIN_WIDTH * 3 * (depth / 8);
    for (uint32_t y = 0; y < BOARD_LED_CHAIN_HEIGHT; ++y) {
        png_write_row(png, bytes.data() + y * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

} // namespace

extern "C" void board_led_chain_get_screen_pixels(const BoardLedChain* chain, uint8_t* out) {
    std::array<uint16_t, kSamples> pixels;
    board_led_chain_get_pixels(chain, pixels.data());
    const auto& levels = screen_levels();
    for (uint32_t i = 0; i < kSamples; ++i) {
        out[i] = levels[pixels[i]];
    }
}

extern "C" bool board_led_chain_write_png(const BoardLedChain* chain, const char* path, bool raw) {
    // The chain's channel order is red, green, blue: the order of a PNG's samples.
    std::vector<uint8_t> bytes;
    if (raw) {
        std::vector<uint16_t> pixels(kSamples);
        board_led_chain_get_pixels(chain, pixels.data());
        bytes.reserve(kSamples * 2);
        for (uint16_t grey : pixels) {
            bytes.push_back(static_cast<uint8_t>(grey >> 8)); // PNG samples are big-endian
            bytes.push_back(static_cast<uint8_t>(grey));
        }
        return write(path, bytes, 16);
    }
    bytes.resize(kSamples);
    board_led_chain_get_screen_pixels(chain, bytes.data());
    return write(path, bytes, 8);
}
