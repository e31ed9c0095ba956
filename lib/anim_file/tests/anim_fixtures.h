#pragma once

// Animation files for the reader's tests and the fuzzer's seeds, made by the asset build's
// writer, some of them broken on purpose afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace anim_fixtures {

using Bytes = std::vector<uint8_t>;

// Colour of frame `k` in the Rgb888 fixtures (0xRRGGBB, one solid colour per frame), so a test
// tells pictures apart by their first pixel.
uint32_t colour(int frame);

// 2×1 Rgb888 at 10 fps, frames A (1 tick), B (2), C (1), D (1): display indices 0, 1-2, 3, 4.
// Sections besides "default": "mid" 1..3, "tail" 2..3 (starts on B's second tick), "last" 4..4,
// and "dup" twice (1..1, then 3..3).
Bytes sequence();
// 2×1 Rgb888: A (1 tick), B (2 ticks); B is the last frame.
Bytes two_tick_end();
// 2×1 Rgb888: a raw frame Z of 0 ticks, then A (1 tick).
Bytes still();
// 2×1 Gray4: a raw frame 0xA3, then a coded frame 0x5C.
Bytes gray();

struct LoadCase {
    std::string name;
    Bytes bytes;
    bool accepted;
};
// Files that allocation must accept or refuse.
std::vector<LoadCase> load_cases();

struct FrameCase {
    std::string name;
    Bytes bytes;
    // The section whose first frame is broken.
    std::string section;
    // Whether the refusal is logged ("Load error").
    bool logged;
};
// Files that load but hold a frame the reader must refuse when it reads it. 4×1 Rgb888, frames
// F0 (raw) and F1 (coded), sections "default" and "second" (starting at F1).
std::vector<FrameCase> frame_cases();

} // namespace anim_fixtures
