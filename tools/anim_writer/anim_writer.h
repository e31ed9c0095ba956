#pragma once

// Writer of the ".anim" animation format that lib/anim_file reads: a build tool for the card's
// assets and for the reader's tests; the device never writes the format.
//
// The writer lays out the header, puts the section "default" (the whole animation) first, finds
// each further section's first frame, and codes each frame raw or with the block run-length code,
// whichever is asked for (by default the shorter).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace anim_writer {

enum class ColorFormat : uint8_t {
    Rgb888 = 0,
    Gray4 = 1,
};

enum class Encoding {
    // Run-length coded when that is shorter than the raw picture, else raw.
    Auto,
    Raw,
    Rle,
};

struct Frame {
    // The packed picture: Rgb888 three bytes per pixel (blue, green, red), Gray4 two pixels per
    // byte (the first in the high nibble), row-major. See pack_rgb888 and pack_gray4.
    std::vector<uint8_t> picture;
    // Display ticks; 0 (raw frames only) keeps the frame on screen for good.
    uint8_t duration = 1;
    Encoding encoding = Encoding::Auto;
};

struct Section {
    std::string name;
    // Display indices, both inclusive.
    uint32_t start = 0;
    uint32_t end = 0;
    // Ticks the first frame stays when the range starts; 0 lets the writer choose: the rest of
    // that frame's ticks from `start` on when the range starts inside a frame, else the frame's
    // own duration.
    uint8_t duration_override = 0;
};

struct Animation {
    uint8_t width = 0;
    uint8_t height = 0;
    uint8_t fps = 0;
    ColorFormat format = ColorFormat::Rgb888;
    std::vector<Frame> frames;
    // Sections besides "default", which the writer adds first.
    std::vector<Section> sections;
};

// The file's bytes; false with a reason in `error` for an animation the format cannot hold
// (no frames or ticks, a picture of the wrong size, a frame body above 65535 bytes, a coded frame
// of 0 ticks, a section outside the animation or named "default").
bool encode(const Animation& animation, std::vector<uint8_t>& out, std::string& error);

// Packs 0xRRGGBB pixels.
std::vector<uint8_t> pack_rgb888(const std::vector<uint32_t>& pixels);
// Packs grey levels 0..15 (an even count).
std::vector<uint8_t> pack_gray4(const std::vector<uint8_t>& levels);

// Writes `bytes` to `path` through a temporary file and a rename; false with a reason.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// A generator's whole main: `argv[1]` is the file to write, `build` makes the animation. Returns
// the process's exit status (2 for a wrong call, 1 when the animation cannot be written).
int generate(int argc, char** argv, const std::function<Animation()>& build);

} // namespace anim_writer
