// The desktop's wipe after a mode-switch change: a mask multiplied over the front display, black
// where the new application is still hidden, white where it shows. "left_to_right" uncovers the
// display from the left, "right_to_left" from the right; each ends fully white, so hiding the
// player when the section finishes shows the display untouched.

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kFrames = 12;
// The soft edge between hidden and shown, in pixels.
constexpr double kEdge = 8.0;

double ease_in_out(double t) {
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

anim_writer::Frame wipe(int frame, bool from_left) {
    const double front = (kWidth + kEdge) * ease_in_out(static_cast<double>(frame + 1) / kFrames);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const int column = from_left ? x : kWidth - 1 - x;
            const double shown = std::clamp((front - column) / kEdge, 0.0, 1.0);
            const uint32_t level = static_cast<uint32_t>(std::lround(shown * 255));
            pixels.push_back(level << 16 | level << 8 | level);
        }
    }
    return {anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto};
}

} // namespace

int main(int argc, char** argv) {
    return anim_writer::generate(argc, argv, [] {
        anim_writer::Animation animation;
        animation.width = kWidth;
        animation.height = kHeight;
        animation.fps = 30;
        for (bool from_left : {true, false}) {
            for (int frame = 0; frame < kFrames; frame++) {
                animation.frames.push_back(wipe(frame, from_left));
            }
        }
        animation.sections = {{"left_to_right", 0, kFrames - 1}, {"right_to_left", kFrames, 2 * kFrames - 1}};
        return animation;
    });
}
