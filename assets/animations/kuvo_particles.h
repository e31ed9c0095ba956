#pragma once

// Sparks drifting through the 41 x 16 work or rest indicator behind its progress: a few soft
// points on fixed lanes, looping seamlessly over the animation.

#include "kuvo_frames.h"

namespace kuvo_particles {

constexpr int kWidth = 41;
constexpr int kHeight = 16;
constexpr int kFrames = 24;
constexpr double kPi = 3.14159265358979323846;

// `rising` moves the sparks upward (rest), else they drift to the right (work).
inline int make(int argc, char** argv, uint32_t colour, bool rising) {
    anim_writer::Animation animation;
    animation.width = kWidth;
    animation.height = kHeight;
    animation.fps = 12;
    constexpr int kSparks = 7;
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame) / kFrames;
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            double light = 0;
            for (int s = 0; s < kSparks; s++) {
                const double lane = (s + 0.5) / kSparks;
                const double phase = std::fmod(t + s * 0.37, 1.0);
                const double sx = rising ? lane * kWidth : phase * (kWidth + 4) - 2;
                const double sy = rising ? kHeight + 2 - phase * (kHeight + 4) : lane * kHeight;
                const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
                light += std::exp(-d2 / 1.5) * (0.6 + 0.4 * std::sin(2 * kPi * (t + s * 0.21)));
            }
            return kuvo_frames::scaled(colour, 0.15 + light);
        }));
    }
    return kuvo_frames::write(argc, argv, animation);
}

} // namespace kuvo_particles
