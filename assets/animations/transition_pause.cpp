// The pause overlay's entrance, added to the blurred picture: a white flash sweeping down the
// front display once and fading out, ending black (adding nothing).

#include "kuvo_frames.h"

int main(int argc, char** argv) {
    constexpr int kWidth = 72;
    constexpr int kHeight = 16;
    constexpr int kFrames = 12;
    anim_writer::Animation animation;
    animation.width = kWidth;
    animation.height = kHeight;
    animation.fps = 30;
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame) / (kFrames - 1);
        const double band = -4 + (kHeight + 8) * t;
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int, int y) {
            const double d = (y - band) / 3.0;
            return kuvo_frames::scaled(0x909090, std::exp(-d * d) * (1 - t));
        }));
    }
    return kuvo_frames::write(argc, argv, animation);
}
