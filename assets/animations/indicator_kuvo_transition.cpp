// From the full-width work indicator to the narrow one with its progress: the red field closes in
// from the right to the indicator's 41 columns in 666 ms (20 frames at 30 fps).

#include "kuvo_frames.h"

int main(int argc, char** argv) {
    constexpr int kWidth = 72;
    constexpr int kHeight = 16;
    constexpr int kFrames = 20;
    anim_writer::Animation animation;
    animation.width = kWidth;
    animation.height = kHeight;
    animation.fps = 30;
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame + 1) / kFrames;
        const double eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        const double edge = kWidth - (kWidth - 41) * eased;
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int) {
            const double inside = std::clamp(edge - x, 0.0, 1.0);
            return kuvo_frames::scaled(0xFF1E3C, inside * (0.35 + 0.65 * (1 - t)));
        }));
    }
    return kuvo_frames::write(argc, argv, animation);
}
