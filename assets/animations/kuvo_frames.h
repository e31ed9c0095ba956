#pragma once

// What the timer's animation generators share: a frame painted pixel by pixel and the program's
// main, which writes the animation to the path it is given.

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kuvo_frames {

// 0xRRGGBB scaled by `level` (0 ... 1).
inline uint32_t scaled(uint32_t colour, double level) {
    level = std::clamp(level, 0.0, 1.0);
    const auto channel = [&](int shift) {
        return static_cast<uint32_t>(std::lround(((colour >> shift) & 0xFF) * level)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

inline anim_writer::Frame paint(int width, int height, const std::function<uint32_t(int x, int y)>& pixel) {
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            pixels.push_back(pixel(x, y));
        }
    }
    return {anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto};
}

inline int write(int argc, char** argv, const anim_writer::Animation& animation) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.anim\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!anim_writer::encode(animation, bytes, error) || !anim_writer::write_file(argv[1], bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}

} // namespace kuvo_frames
