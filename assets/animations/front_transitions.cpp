// The masks the front display's transition overlay plays over a change of screen. The overlay
// drops the old picture when its "in" time is over, so each mask peaks there: an added mask is
// full colour at that frame and black (adding nothing) at its end; a multiplied one is black at
// the peak and white (changing nothing) at its end. Frames run at 30 fps, so a mask's frame
// counts follow the in and out times of its transition.

#include "kuvo_frames.h"

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kFps = 30;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kWorkRed = 0xFF3C4A;
constexpr uint32_t kRestGreen = 0x0AE974;

// How much of a pixel's colour shows, 0 ... 1, at `t` (0 ... 1) of the rise or of the fall.
using Level = std::function<double(int x, int y, double t, bool rising)>;

// `rise` frames up to the peak, then `fall` frames away from it.
anim_writer::Animation peak_and_back(int rise, int fall, uint32_t colour, const Level& level) {
    anim_writer::Animation animation = kuvo_frames::empty(kWidth, kHeight, kFps);
    for (const auto& [frames, rising] : {std::pair{rise, true}, std::pair{fall, false}}) {
        for (int frame = 1; frame <= frames; frame++) {
            const double t = static_cast<double>(frame) / frames;
            animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
                return kuvo_frames::scaled(colour, level(x, y, t, rising));
            }));
        }
    }
    return animation;
}

double edge(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Distance from the display's middle along x only (1 at the sides) ...
double across(int x) {
    return std::abs(x - (kWidth - 1) / 2.0) / (kWidth / 2.0);
}

// ... and on an ellipse the display's shape (1 at the middle of each side).
double oval(int x, int y) {
    const double dx = (x - (kWidth - 1) / 2.0) / (kWidth / 2.0);
    const double dy = (y - (kHeight - 1) / 2.0) / (kHeight / 2.0);
    return std::sqrt(dx * dx + dy * dy);
}

// A flash growing from the middle to full colour within 100 ms, then fading for a second while
// the new screen shows from the edges inwards: the press of a menu choice.
anim_writer::Animation select(uint32_t colour) {
    return peak_and_back(3, 30, colour, [](int x, int, double t, bool rising) {
        const double level = rising ? 1.0 : 1.0 - t;
        const double reach = rising ? 1.25 * t : 1.25 * (1.0 - t);
        return edge((reach - across(x)) * 4.0) * level;
    });
}

// A phase's end: the phase's colour bursts out of the middle, then opens as a ring from the middle
// outwards onto the next screen.
anim_writer::Animation done(uint32_t colour) {
    return peak_and_back(4, 15, colour, [](int x, int y, double t, bool rising) {
        const double d = oval(x, y);
        return rising ? edge((1.8 * t - d) * 3.0) : edge((d - 1.8 * t) * 3.0) * (1.0 - 0.6 * t);
    });
}

// A chevron pointing ahead wipes the screen away to the right, and a second one uncovers the next.
anim_writer::Animation skip() {
    constexpr double kSpan = kWidth + kHeight / 2.0 + 4;
    return peak_and_back(8, 8, kWhite, [](int x, int y, double t, bool rising) {
        const double wiped = edge((t * kSpan - x - std::abs(y - (kHeight - 1) / 2.0)) / 4.0);
        return rising ? wiped : 1.0 - wiped;
    });
}

// An iris (multiplied) closing on the old screen and opening on the new one.
anim_writer::Animation iris() {
    return peak_and_back(10, 10, kWhite, [](int x, int y, double t, bool rising) {
        const double radius = 1.8 * (rising ? 1.0 - t : t);
        return edge((radius - oval(x, y)) * 3.0);
    });
}

// A short white flash.
anim_writer::Animation flash() {
    return peak_and_back(4, 4, kWhite, [](int, int, double t, bool rising) {
        return rising ? t : 1.0 - t;
    });
}

} // namespace

int main(int argc, char** argv) {
    return kuvo_frames::generate_named(
        argc, argv,
        {
            {"transition_select_72x16.anim", [] { return select(kWhite); }},
            {"transition_select_red_72x16.anim", [] { return select(kWorkRed); }},
            {"transition_select_green_72x16.anim", [] { return select(kRestGreen); }},
            {"transition_done_kuvo_72x16.anim", [] { return done(kWorkRed); }},
            {"transition_done_rest_72x16.anim", [] { return done(kRestGreen); }},
            {"transition_skip_72x16.anim", skip},
            {"transition_oval_72x16.anim", iris},
            {"transition_flash_72x16.anim", flash},
        });
}
