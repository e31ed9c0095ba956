// The invitation wave: a soft band of light that sweeps across the front display once, added to
// what is shown there (black adds nothing). Its first 30 frames are the ones whose offsets the
// title card and the prompt overlay follow.

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kFrames = 36;
constexpr double kBand = 10.0;
constexpr double kPeak = 0x70;
constexpr double kPi = 3.14159265358979323846;

anim_writer::Frame wave(int frame) {
    const double centre = -kBand + (kWidth + 2 * kBand) * frame / (kFrames - 1);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; y++) {
        // The band leans and ripples a little, so it reads as a wave rather than a bar.
        const double row_centre = centre + 3.0 * std::sin(2 * kPi * y / kHeight);
        for (int x = 0; x < kWidth; x++) {
            const double distance = std::abs(x - row_centre) / kBand;
            const double light = distance >= 1 ? 0 : 0.5 + 0.5 * std::cos(kPi * distance);
            const uint32_t level = static_cast<uint32_t>(std::lround(light * kPeak));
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
        for (int frame = 0; frame < kFrames; frame++) {
            animation.frames.push_back(wave(frame));
        }
        // The wave's last frame is dark: the prompt overlay rests on it between waves.
        animation.sections.push_back({"idle", kFrames - 1, kFrames - 1, 0});
        return animation;
    });
}
