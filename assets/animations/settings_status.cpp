// The settings applications' small animations, chosen by the file's name: the spinners of their
// waiting screens (a bright head running round a dim ring, 8x8 and 16x16) and the Bluetooth
// pairing icon (a blue rune that pulses, 8x8).

#include <anim_writer.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The output path picks one of two builders, and each returns a complete animation without
// sections. Both push pixels row by row as 0xRRGGBB values, then pack them into frames of equal
// duration. Their motion comes from a full turn divided by the frame count, so the step from the
// last frame back to the first is as large as the others.
constexpr double kPi = 3.14159265358979323846;
constexpr int kSpinnerFrames = 12;
constexpr int kPulseFrames = 10;

uint32_t grey(double level) {
    const auto l = static_cast<uint32_t>(std::lround(std::fmin(std::fmax(level, 0.0), 1.0) * 255));
    return l << 16 | l << 8 | l;
}

anim_writer::Animation spinner(int size) {
    anim_writer::Animation animation;
    animation.width = static_cast<uint8_t>(size);
    animation.height = static_cast<uint8_t>(size);
    animation.fps = 12;
    const double outer = size / 2.0;
    // The ring is three pixels thick at 16x16 (radius 5 to 8) and two at 8x8 (2 to 4).
    const double inner = outer - (size >= 16 ? 3.0 : 2.0);
    for (int f = 0; f < kSpinnerFrames; f++) {
        const double head = 2 * kPi * f / kSpinnerFrames;
        std::vector<uint32_t> pixels;
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                const double dx = x + 0.5 - outer;
                const double dy = y + 0.5 - outer;
                const double r = std::sqrt(dx * dx + dy * dy);
                if (r > outer || r < inner) {
                    pixels.push_back(0);
                    continue;
                }
                // How far behind the head this pixel lies, 0..1 of a turn.
                const double behind = std::fmod(head - std::atan2(dy, dx) + 4 * kPi, 2 * kPi) / (2 * kPi);
                // The 4 pi added above keeps fmod's argument positive, as its result takes the
                // argument's sign. The tail fades from 1.0 to 0.4 over 0.6 of a turn, then drops
                // to the ring's 0.25.
                pixels.push_back(grey(behind < 0.6 ? 1.0 - behind : 0.25));
            }
        }
        animation.frames.push_back({anim_writer::pack_rgb888(pixels), 1, anim_writer::Encoding::Auto});
    }
    return animation;
}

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
        // Runs from 1.0 at frame 0 down to 0.35 at frame 5 and back, so blue swings between 255
        // and 89 and never goes dark.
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
    const std::string path = argc > 1 ? argv[1] : "";
    return anim_writer::generate(argc, argv, [&path] {
        // Matches anywhere in the path, folders included, and is tested before the size; a path
        // matching neither text gets the 8x8 spinner.
        if (path.find("ble_pairing") != std::string::npos) {
            return pairing();
        }
        return spinner(path.find("16x16") != std::string::npos ? 16 : 8);
    });
}
