// The update screens' "working" spinner: a bright head and a fading tail running round a ring.
// "spinner_front_8x8" is RGB for the LED matrix, "spinner_back_16x16" grey for the OLED; the file
// name picks which.

#include "kuvo_frames.h"

#include <cstring>

namespace {

constexpr int kFrames = 12;
constexpr double kPi = 3.14159265358979323846;

// How lit the ring is at (x, y) in frame `frame` of a spinner `size` pixels wide.
double light(int size, int frame, int x, int y) {
    const double centre = size / 2.0;
    const double dx = x + 0.5 - centre;
    const double dy = y + 0.5 - centre;
    const double radius = size / 2.0 - 1.0;
    const double ring = 1.0 - std::abs(std::sqrt(dx * dx + dy * dy) - radius + 0.5) / (size > 8 ? 1.5 : 1.0);
    if(ring <= 0) {
        return 0;
    }
    const double head = 2 * kPi * frame / kFrames;
    double behind = head - (std::atan2(dy, dx) + kPi);
    while(behind < 0) behind += 2 * kPi;
    // The tail fades over three quarters of the ring.
    const double tail = 1.0 - behind / (1.5 * kPi);
    return tail > 0 ? ring * tail : 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool back = argc == 2 && std::strstr(argv[1], "16x16") != nullptr;
    const int size = back ? 16 : 8;
    anim_writer::Animation animation = kuvo_frames::empty(size, size, 12);
    if(back) {
        animation.format = anim_writer::ColorFormat::Gray4;
    }
    for(int frame = 0; frame < kFrames; frame++) {
        if(back) {
            std::vector<uint8_t> levels;
            for(int y = 0; y < size; y++) {
                for(int x = 0; x < size; x++) {
                    levels.push_back(static_cast<uint8_t>(std::lround(light(size, frame, x, y) * 15)));
                }
            }
            animation.frames.push_back({anim_writer::pack_gray4(levels), 1, anim_writer::Encoding::Auto});
        } else {
            animation.frames.push_back(kuvo_frames::paint(
                size, size, [&](int x, int y) { return kuvo_frames::scaled(0xFFFFFF, light(size, frame, x, y)); }));
        }
    }
    return kuvo_frames::write(argc, argv, animation);
}
