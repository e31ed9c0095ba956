// The pictures behind the timer's own screens on the front display: the overview, the arrow of
// the next phase, the ending of an Interval session and the confetti of a finished one.

#include "kuvo_frames.h"

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kWorkRed = 0xFF3C4A;
constexpr uint32_t kRestGreen = 0x0AE974;

double bell(double d) {
    return std::exp(-d * d);
}

// Behind the work and rest minutes: the work colour glowing from the left, the rest colour from
// the right, breathing in turn. Kept dim: the minutes stand on top.
anim_writer::Animation overview() {
    constexpr int kFrames = 40;
    anim_writer::Animation animation = kuvo_frames::empty(kWidth, kHeight, 20);
    for (int frame = 0; frame < kFrames; frame++) {
        const double swing = std::sin(2 * kPi * frame / kFrames);
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int) {
            const double work = bell((x - 8) / 18.0) * (0.2 + 0.1 * swing);
            const double rest = bell((x - 63) / 18.0) * (0.2 - 0.1 * swing);
            return kuvo_frames::add(kuvo_frames::scaled(kWorkRed, work), kuvo_frames::scaled(kRestGreen, rest));
        }));
    }
    return animation;
}

// A small solid arrow pointing ahead, a wave of light running through it towards its tip.
anim_writer::Animation arrow(uint32_t colour) {
    constexpr int kSize = 5;
    constexpr int kFrames = 10;
    anim_writer::Animation animation = kuvo_frames::empty(kSize, kSize, 12);
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame) / kFrames;
        animation.frames.push_back(kuvo_frames::paint(kSize, kSize, [&](int x, int y) {
            const bool on = x >= 1 && x - 1 <= 2 - std::abs(y - 2);
            const double wave = 0.5 + 0.5 * std::cos(2 * kPi * (t - x / static_cast<double>(kSize)));
            return on ? kuvo_frames::scaled(colour, 0.35 + 0.65 * wave) : 0u;
        }));
    }
    return animation;
}

// The session's close: a work-red bar from the left and a rest-green bar from the right meet in
// the middle and burst into white, which the closing flash then carries into the finish screen.
anim_writer::Animation ending() {
    constexpr int kMeet = 20;
    constexpr int kBurst = 10;
    anim_writer::Animation animation = kuvo_frames::empty(kWidth, kHeight, 20);
    for (int frame = 1; frame <= kMeet; frame++) {
        const double reach = kWidth / 2.0 * frame / kMeet;
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            if (y < 6 || y > 9) {
                return 0u;
            }
            if (x < reach) {
                return kuvo_frames::scaled(kWorkRed, 0.4 + 0.6 * x / reach);
            }
            if (kWidth - 1 - x < reach) {
                return kuvo_frames::scaled(kRestGreen, 0.4 + 0.6 * (kWidth - 1 - x) / reach);
            }
            return 0u;
        }));
    }
    for (int frame = 1; frame <= kBurst; frame++) {
        const double radius = 1.8 * frame / kBurst;
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            const double dx = (x - (kWidth - 1) / 2.0) / (kWidth / 2.0);
            const double dy = (y - (kHeight - 1) / 2.0) / (kHeight / 2.0);
            const double lit = std::clamp((radius - std::sqrt(dx * dx + dy * dy)) * 4.0, 0.0, 1.0);
            const uint32_t bars = (y >= 6 && y <= 9) ? (x < kWidth / 2 ? kWorkRed : kRestGreen) : 0u;
            return kuvo_frames::mix(bars, 0xFFFFFF, lit);
        }));
    }
    return animation;
}

// Flakes in the timer's colours falling and swaying, each one or two screen heights per loop so
// that the loop has no seam.
anim_writer::Animation confetti() {
    constexpr int kFrames = 40;
    constexpr int kFlakes = 26;
    constexpr uint32_t kColours[] = {kWorkRed, kRestGreen, 0x40C0FF, 0xFFD020, 0xC060FF};
    struct Flake {
        double x;
        double phase;
        int speed;
        uint32_t colour;
        int width;
    };
    std::vector<Flake> flakes;
    uint32_t seed = 0x2F6E2B1u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < kFlakes; i++) {
        const double x = (i + next() * 0.8) * kWidth / kFlakes;
        const double phase = next();
        const int speed = next() < 0.5 ? 1 : 2;
        const uint32_t colour = kColours[i % std::size(kColours)];
        flakes.push_back({x, phase, speed, colour, next() < 0.4 ? 2 : 1});
    }
    anim_writer::Animation animation = kuvo_frames::empty(kWidth, kHeight, 20);
    for (int frame = 0; frame < kFrames; frame++) {
        const double t = static_cast<double>(frame) / kFrames;
        std::vector<uint32_t> pixels(kWidth * kHeight, 0);
        for (const Flake& flake : flakes) {
            const double fall = std::fmod(flake.phase + flake.speed * t, 1.0);
            const int y = static_cast<int>(std::floor(fall * (kHeight + 2))) - 1;
            const int x = static_cast<int>(std::lround(flake.x + std::sin(2 * kPi * (flake.speed * t + flake.phase))));
            for (int dx = 0; dx < flake.width; dx++) {
                if (y >= 0 && y < kHeight && x + dx >= 0 && x + dx < kWidth) {
                    pixels[y * kWidth + x + dx] = flake.colour;
                }
            }
        }
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) { return pixels[y * kWidth + x]; }));
    }
    return animation;
}

} // namespace

int main(int argc, char** argv) {
    return kuvo_frames::generate_named(argc, argv,
                                       {
                                           {"overview_72x16.anim", overview},
                                           {"arrow_red_5x5.anim", [] { return arrow(kWorkRed); }},
                                           {"arrow_green_5x5.anim", [] { return arrow(kRestGreen); }},
                                           {"kuvo_ending_72x16.anim", ending},
                                           {"finished_confetti_72x16.anim", confetti},
                                       });
}
