// The first-start greeting on the front display: a ring of light opens from the centre (the
// intro), then a warm pulse keeps breathing around the centre while the device waits for its
// owner ("loop", played over and over).

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kIntro = 12;
constexpr int kLoop = 24;
constexpr double kPi = 3.14159265358979323846;

uint32_t warm(double light) {
    const double l = std::clamp(light, 0.0, 1.0);
    const auto r = static_cast<uint32_t>(std::lround(l * 0xff));
    const auto g = static_cast<uint32_t>(std::lround(l * 0x9c));
    const auto b = static_cast<uint32_t>(std::lround(l * 0x40));
    return r << 16 | g << 8 | b;
}

// Distance from the centre, stretched so the ring is as wide as the display.
double distance(int x, int y) {
    const double dx = (x + 0.5 - kWidth / 2.0) / (kWidth / 2.0);
    const double dy = (y + 0.5 - kHeight / 2.0) / (kHeight / 2.0);
    return std::sqrt(dx * dx + dy * dy);
}

anim_writer::Frame intro(int frame) {
    const double radius = static_cast<double>(frame + 1) / kIntro;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const double edge = std::abs(distance(x, y) - radius);
            pixels.push_back(warm(1.0 - edge * 4.0));
        }
    }
    return {anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto};
}

anim_writer::Frame pulse(int frame) {
    const double phase = 2 * kPi * frame / kLoop;
    const double reach = 0.55 + 0.25 * std::sin(phase);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            pixels.push_back(warm(1.0 - distance(x, y) / reach));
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
        animation.fps = 24;
        for (int frame = 0; frame < kIntro; frame++) {
            animation.frames.push_back(intro(frame));
        }
        for (int frame = 0; frame < kLoop; frame++) {
            animation.frames.push_back(pulse(frame));
        }
        animation.sections = {{"loop", kIntro, kIntro + kLoop - 1}};
        return animation;
    });
}
