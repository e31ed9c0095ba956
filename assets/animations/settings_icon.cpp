// The settings icon of the menu's title card: a small gear that rolls in ("enter"), turns a
// little while it waits ("steady") and rolls away ("exit").

#include <anim_writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kSize = 13;
constexpr int kEnter = 8;
constexpr int kSteady = 12;
constexpr int kExit = 8;
constexpr double kPi = 3.14159265358979323846;

// A gear of `scale` (0..1) turned by `turn` radians: a ring with six teeth and a hole.
anim_writer::Frame gear(double scale, double turn) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kSize; y++) {
        for (int x = 0; x < kSize; x++) {
            const double dx = x + 0.5 - kSize / 2.0;
            const double dy = y + 0.5 - kSize / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy) / std::max(scale, 0.01);
            const double a = std::atan2(dy, dx) + turn;
            const bool tooth = std::cos(6 * a) > 0.3 && r <= 6.4;
            const bool lit = (r >= 2.0 && r <= 4.6) || (tooth && r > 4.0);
            pixels.push_back(lit ? 0xffffffu : 0u);
        }
    }
    return {anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto};
}

} // namespace

int main(int argc, char** argv) {
    return anim_writer::generate(argc, argv, [] {
        anim_writer::Animation animation;
        animation.width = kSize;
        animation.height = kSize;
        animation.fps = 15;
        for (int i = 0; i < kEnter; i++) {
            const double t = static_cast<double>(i + 1) / kEnter;
            animation.frames.push_back(gear(t, (1.0 - t) * kPi));
        }
        for (int i = 0; i < kSteady; i++) {
            animation.frames.push_back(gear(1.0, kPi / 3 * i / kSteady));
        }
        for (int i = 0; i < kExit; i++) {
            const double t = static_cast<double>(i + 1) / kExit;
            animation.frames.push_back(gear(1.0 - t, -t * kPi));
        }
        animation.sections = {{"enter", 0, kEnter - 1},
                              {"steady", kEnter, kEnter + kSteady - 1},
                              {"exit", kEnter + kSteady, kEnter + kSteady + kExit - 1}};
        return animation;
    });
}
