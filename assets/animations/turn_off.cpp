// Turning off on the front display: the picture folds into a bright horizontal line, the line
// shrinks to a dot in the centre and the dot fades out. Played once; its last frame is black and
// stays.

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kFold = 6;
constexpr int kShrink = 10;
constexpr int kFade = 6;

anim_writer::Frame frame_of(double half_height, double half_width, double light) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const double dy = std::abs(y + 0.5 - kHeight / 2.0);
            const double dx = std::abs(x + 0.5 - kWidth / 2.0);
            const bool lit = dy <= half_height && dx <= half_width;
            const auto l = lit ? static_cast<uint32_t>(std::lround(std::clamp(light, 0.0, 1.0) * 255)) : 0u;
            pixels.push_back(l << 16 | l << 8 | l);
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
        for (int i = 0; i < kFold; i++) {
            animation.frames.push_back(frame_of(kHeight / 2.0 * (1.0 - static_cast<double>(i + 1) / kFold) + 0.5, kWidth, 0.7));
        }
        for (int i = 0; i < kShrink; i++) {
            animation.frames.push_back(frame_of(0.5, kWidth / 2.0 * (1.0 - static_cast<double>(i + 1) / kShrink) + 1.0, 1.0));
        }
        for (int i = 0; i < kFade; i++) {
            animation.frames.push_back(frame_of(0.5, 1.0, 1.0 - static_cast<double>(i + 1) / kFade));
        }
        return animation;
    });
}
