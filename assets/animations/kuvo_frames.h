#pragma once

// What the timer's animation generators share: a frame painted pixel by pixel and the program's
// main, which writes the animation to the path it is given (or, for a generator of several files,
// the one that path names).

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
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

// The way from 0xRRGGBB `from` to `to` at `t` (0 ... 1), channel by channel.
inline uint32_t mix(uint32_t from, uint32_t to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double a = (from >> shift) & 0xFF;
        const double b = (to >> shift) & 0xFF;
        out |= static_cast<uint32_t>(std::lround(a + (b - a) * t)) << shift;
    }
    return out;
}

// Two lights on one pixel, channel by channel, saturating at full.
inline uint32_t add(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        out |= std::min<uint32_t>(((a >> shift) & 0xFF) + ((b >> shift) & 0xFF), 0xFF) << shift;
    }
    return out;
}

inline anim_writer::Animation empty(int width, int height, int fps) {
    anim_writer::Animation animation;
    animation.width = static_cast<uint8_t>(width);
    animation.height = static_cast<uint8_t>(height);
    animation.fps = static_cast<uint8_t>(fps);
    return animation;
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

// One generator for a family of files keeps the asset step's programs few: it builds the
// animation whose file name (e.g. "arrow_red_5x5.anim") ends the path it is given.
using Builders = std::map<std::string, std::function<anim_writer::Animation()>>;

inline int generate_named(int argc, char** argv, const Builders& builders) {
    const std::string name = argc == 2 ? std::filesystem::path(argv[1]).filename().string() : "";
    const auto found = builders.find(name);
    if (found == builders.end()) {
        std::fprintf(stderr, "usage: %s <folder>/<name>, the name one of:", argv[0]);
        for (const auto& [known, build] : builders) {
            std::fprintf(stderr, " %s", known.c_str());
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    return anim_writer::generate(argc, argv, found->second);
}

} // namespace kuvo_frames
