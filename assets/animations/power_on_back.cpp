// The first-start greeting on the back display (grey): a circle draws itself (the intro), then
// waves run out of it while the device waits for its owner ("loop", played over and over).

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Builds 30 frames in one run, the intro's ten and then the loop's twenty, an order the section's
// indices rely on. Both kinds walk the display row by row, turn a pixel's place into light through
// the shared geometry helpers and have it cut to a grey step before packing.
constexpr int kWidth = 148;
constexpr int kHeight = 80;
constexpr int kIntro = 10;
constexpr int kLoop = 20;
constexpr double kRadius = 14.0;
constexpr double kPi = 3.14159265358979323846;

// Clamping here lets the shape formulas run below zero away from their lines; 15 is the brightest
// four-bit step.
uint8_t level(double light) {
    return static_cast<uint8_t>(std::lround(std::clamp(light, 0.0, 1.0) * 15));
}

double distance(int x, int y) {
    const double dx = x + 0.5 - kWidth / 2.0;
    const double dy = y + 0.5 - kHeight / 2.0;
    return std::sqrt(dx * dx + dy * dy);
}

// Adding pi shifts atan2's range to 0 ... 2 pi with zero at the left; y grows downwards, so the
// circle is drawn clockwise over the top.
double angle(int x, int y) {
    return std::atan2(y + 0.5 - kHeight / 2.0, x + 0.5 - kWidth / 2.0) + kPi;
}

double circle(int x, int y) {
    return 1.0 - std::abs(distance(x, y) - kRadius) / 1.5;
}

anim_writer::Frame intro(int frame) {
    const double drawn = 2 * kPi * (frame + 1) / kIntro;
    std::vector<uint8_t> levels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            levels.push_back(angle(x, y) <= drawn ? level(circle(x, y)) : 0);
        }
    }
    return {anim_writer::pack_gray4(levels), 1, anim_writer::Encoding::Auto};
}

anim_writer::Frame waves(int frame) {
    const double travelled = kRadius + 40.0 * frame / kLoop;
    std::vector<uint8_t> levels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const double d = distance(x, y);
            // The fade must stay above zero: off the wave the first factor is negative, and two
            // negatives would light the far pixels. At the last frame travelled is 52, leaving 1 -
            // 38 / 45, about 0.16.
            const double wave = (1.0 - std::abs(d - travelled) / 2.0) * (1.0 - (travelled - kRadius) / 45.0);
            levels.push_back(level(std::max(circle(x, y), wave)));
        }
    }
    return {anim_writer::pack_gray4(levels), 1, anim_writer::Encoding::Auto};
}

} // namespace

int main(int argc, char** argv) {
    return anim_writer::generate(argc, argv, [] {
        anim_writer::Animation animation;
        animation.width = kWidth;
        animation.height = kHeight;
        animation.fps = 20;
        animation.format = anim_writer::ColorFormat::Gray4;
        for (int frame = 0; frame < kIntro; frame++) {
            animation.frames.push_back(intro(frame));
        }
        for (int frame = 0; frame < kLoop; frame++) {
            animation.frames.push_back(waves(frame));
        }
        animation.sections = {{"loop", kIntro, kIntro + kLoop - 1}};
        return animation;
    });
}
