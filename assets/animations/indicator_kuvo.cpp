// The built-in work indicator over the whole front display (the default theme and the Infinite
// timer): a red glow breathing as it travels along the display and back.

#include "kuvo_frames.h"

int main(int argc, char** argv) {
    constexpr int kWidth = 72;
    constexpr int kHeight = 16;
    constexpr int kFrames = 40;
    constexpr double kPi = 3.14159265358979323846;
    anim_writer::Animation animation;
    animation.width = kWidth;
    animation.height = kHeight;
    animation.fps = 20;
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame) / kFrames;
        const double centre = kWidth / 2.0 + (kWidth / 2.0 - 8) * std::sin(2 * kPi * t);
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            const double dx = (x - centre) / 14.0;
            const double dy = (y - kHeight / 2.0 + 0.5) / 7.0;
            const double glow = std::exp(-(dx * dx + dy * dy));
            return kuvo_frames::scaled(0xFF1E3C, 0.12 + 0.88 * glow * (0.75 + 0.25 * std::cos(4 * kPi * t)));
        }));
    }
    return kuvo_frames::write(argc, argv, animation);
}
