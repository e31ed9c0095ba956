#pragma once

// Small Lottie files for tests: one still white square whose position carries a slot, so every
// frame is the same picture until the slot moves it.

#include <string>

namespace lottie_test {

struct LottieFile {
    int width = 72;
    int height = 16;
    double frame_rate = 30;
    double in_point = 0;
    double out_point = 60;
    // The slot id on the square's position; empty for none.
    std::string sid = "offset";
};

std::string lottie_json(const LottieFile& file);

// The slot text that puts the square's position at (x, y).
std::string slot_json(const std::string& sid, double x, double y);

// Files a hostile card may hold, each a 72 x 16 animation of 60 frames at 30 per second whose
// one shape layer shows a white square when it renders.
// The square inside `depth` groups, each within the one before.
std::string nested_groups_json(int depth);
// The square copied by a repeater asking for `copies` (a string, so that it can be 1e8),
// inside `groups` groups that each repeat as much.
std::string repeater_json(const std::string& copies, int groups = 1);
// The square reached through `levels` precompositions, each holding `fanout` layers that show
// the next one.
std::string precomp_json(int levels, int fanout);
// One image asset with the given members (without braces) shown by an image layer.
std::string image_asset_json(const std::string& asset_members);
// A 1 x 1 PNG as a "data:" URI.
extern const char* const kPixelPngUri;

} // namespace lottie_test
