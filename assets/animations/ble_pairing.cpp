// The Bluetooth settings' pairing icon: a blue rune that pulses, 8x8. (The settings applications'
// waiting screens use the update screens' spinners.)

#include <anim_writer.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPulseFrames = 10;

// The rune, 8x8: '#' lit.
constexpr const char* kRune[8] = {
    "...#....", "...##...", ".#.#.#..", "..###...", "..###...", ".#.#.#..", "...##...", "...#....",
};

anim_writer::Animation pairing() {
    anim_writer::Animation animation;
    animation.width = 8;
    animation.height = 8;
    animation.fps = 10;
    for (int f = 0; f < kPulseFrames; f++) {
        const double light = 0.35 + 0.65 * (0.5 + 0.5 * std::cos(2 * kPi * f / kPulseFrames));
        const auto blue = static_cast<uint32_t>(std::lround(light * 255));
        std::vector<uint32_t> pixels;
        for (const char* row : kRune) {
            for (int x = 0; x < 8; x++) {
                pixels.push_back(row[x] == '#' ? blue : 0u);
            }
        }
        animation.frames.push_back({anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto});
    }
    return animation;
}

} // namespace

int main(int argc, char** argv) {
    return anim_writer::generate(argc, argv, [] { return pairing(); });
}
