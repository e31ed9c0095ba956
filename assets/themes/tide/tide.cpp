// A sample animation theme: blue swells rolling across the front display.

#include "../../animations/kuvo_frames.h"

// Draws one loop of 30 frames at 15 a second, so the pattern repeats every two seconds.
int main(int argc, char** argv) {
    constexpr int kWidth = 72;
    constexpr int kHeight = 16;
    constexpr int kFrames = 30;
    constexpr double kPi = 3.14159265358979323846;
    anim_writer::Animation animation;
    animation.width = kWidth;
    animation.height = kHeight;
    animation.fps = 15;
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame) / kFrames;
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            // The long swell (36 columns) moves right one wavelength per loop and the short one
            // (12 columns) moves left two, so the last frame leads back into the first.
            const double surface = 8 + 3 * std::sin(2 * kPi * (x / 36.0 - t)) + std::sin(2 * kPi * (x / 12.0 + 2 * t));
            const double depth = y - surface;
            if (depth < 0) {
                return kuvo_frames::scaled(0x0A1A40, 0.6);
            }
            // Full brightness at the surface, about 0.44 two rows below it.
            const double crest = std::exp(-depth * depth / 2.0);
            return kuvo_frames::scaled(0x2A7FFF, 0.35 + 0.65 * crest);
        }));
    }
    return kuvo_frames::write(argc, argv, animation);
}
