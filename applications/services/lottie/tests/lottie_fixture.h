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

} // namespace lottie_test
