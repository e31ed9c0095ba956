// The start screens' two-item menu on the front display: "start" (a play mark) and "setup" (a
// gear), one at a time, sliding vertically from one to the other. Items are "item-N", the moves
// between them "transition-A-to-B", as the animated menu reads them.

#include <anim_writer.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWidth = 31;
constexpr int kHeight = 16;
constexpr int kSlide = 4;
constexpr uint32_t kColour = 0xFFFFFF;
constexpr uint32_t kAccent = 0x40C0FF;

// One icon, 11 x 11, centred in a 31 x 16 picture and shifted down by `offset` rows.
void draw(std::vector<uint32_t>& pixels, int icon, int offset) {
    for (int y = 0; y < 11; y++) {
        for (int x = 0; x < 11; x++) {
            bool on = false;
            if (icon == 0) {
                // A play mark: a right-pointing triangle.
                on = x >= 3 && x - 3 <= 5 - std::abs(y - 5);
            } else {
                // A gear: a ring with four teeth.
                const int dx = x - 5;
                const int dy = y - 5;
                const int r2 = dx * dx + dy * dy;
                on = (r2 >= 5 && r2 <= 13) || (std::abs(dx) <= 0 && std::abs(dy) == 5) ||
                     (std::abs(dy) <= 0 && std::abs(dx) == 5);
            }
            const int px = 10 + x;
            const int py = 3 + y + offset;
            if (on && py >= 0 && py < kHeight) {
                pixels[py * kWidth + px] = icon == 0 ? kColour : kAccent;
            }
        }
    }
}

anim_writer::Frame picture(int icon_a, int offset_a, int icon_b, int offset_b) {
    std::vector<uint32_t> pixels(kWidth * kHeight, 0);
    draw(pixels, icon_a, offset_a);
    if (icon_b >= 0) {
        draw(pixels, icon_b, offset_b);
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
        auto& frames = animation.frames;
        const auto index = [&] { return static_cast<uint32_t>(frames.size()); };

        frames.push_back(picture(0, 0, -1, 0));
        frames.push_back(picture(1, 0, -1, 0));
        // Up (next) slides the next icon in from below, Down from above.
        const uint32_t forward = index();
        for (int step = 1; step <= kSlide; step++) {
            const int shift = step * kHeight / kSlide;
            frames.push_back(picture(0, -shift, 1, kHeight - shift));
        }
        const uint32_t backward = index();
        for (int step = 1; step <= kSlide; step++) {
            const int shift = step * kHeight / kSlide;
            frames.push_back(picture(1, shift, 0, shift - kHeight));
        }
        animation.sections = {{"item-0", 0, 0},
                              {"item-1", 1, 1},
                              {"transition-0-to-1", forward, forward + kSlide - 1},
                              {"transition-1-to-0", backward, backward + kSlide - 1}};
        return animation;
    });
}
