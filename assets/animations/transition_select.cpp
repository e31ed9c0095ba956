// The flash that hides opening a screen: added to the front display, it grows from the middle to
// full white within its first frames (where the overlay swaps the old picture for the new one) and
// then fades out, uncovering the new screen from the edges inwards.

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kRise = 3;
constexpr int kFall = 30;

anim_writer::Frame flash(double level, double reach) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const double distance = std::abs(x - (kWidth - 1) / 2.0) / (kWidth / 2.0);
            const double shown = std::clamp((reach - distance) * 4.0, 0.0, 1.0) * level;
            const uint32_t v = static_cast<uint32_t>(std::lround(shown * 255));
            pixels.push_back(v << 16 | v << 8 | v);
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
        for (int frame = 1; frame <= kRise; frame++) {
            animation.frames.push_back(flash(1.0, 1.25 * frame / kRise));
        }
        for (int frame = 1; frame <= kFall; frame++) {
            const double t = static_cast<double>(frame) / kFall;
            animation.frames.push_back(flash(1.0 - t, 1.25 * (1.0 - t)));
        }
        return animation;
    });
}
