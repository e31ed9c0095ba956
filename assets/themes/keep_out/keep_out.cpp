// The custom profile's theme: hazard tape, amber and black stripes sliding along the front display
// behind a plate that reads "KEEP OUT".

#include "../../animations/kuvo_frames.h"

#include <array>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 16;
constexpr int kStripePeriod = 8;
constexpr uint32_t kAmber = 0xE09000;
constexpr uint32_t kDark = 0x0C0A06;

// Three columns by five rows per letter, "#" lit.
using Glyph = std::array<const char*, 5>;

Glyph glyph(char letter) {
    switch (letter) {
    case 'K':
        return {"#.#", "#.#", "##.", "#.#", "#.#"};
    case 'E':
        return {"###", "#..", "##.", "#..", "###"};
    case 'P':
        return {"##.", "#.#", "##.", "#..", "#.."};
    case 'O':
        return {".#.", "#.#", "#.#", "#.#", ".#."};
    case 'U':
        return {"#.#", "#.#", "#.#", "#.#", "###"};
    case 'T':
        return {"###", ".#.", ".#.", ".#.", ".#."};
    default:
        return {"...", "...", "...", "...", "..."};
    }
}

constexpr const char* kText = "KEEP OUT";
constexpr int kLetterWidth = 3;
constexpr int kGap = 1;
constexpr int kTextWidth = 8 * (kLetterWidth + kGap) - kGap;
constexpr int kTextX = (kWidth - kTextWidth) / 2;
constexpr int kTextY = 5;
// The plate leaves three columns and two rows of black around the letters.
constexpr int kPlateLeft = kTextX - 3;
constexpr int kPlateRight = kTextX + kTextWidth + 2;
constexpr int kPlateTop = kTextY - 2;
constexpr int kPlateBottom = kTextY + 5 + 1;

bool letter_lit(int x, int y) {
    const int column = x - kTextX;
    const int row = y - kTextY;
    if (column < 0 || column >= kTextWidth || row < 0 || row >= 5) return false;
    const int index = column / (kLetterWidth + kGap);
    const int within = column % (kLetterWidth + kGap);
    return within < kLetterWidth && glyph(kText[index])[row][within] == '#';
}

} // namespace

int main(int argc, char** argv) {
    anim_writer::Animation animation = kuvo_frames::empty(kWidth, kHeight, 8);
    for (int frame = 0; frame < kStripePeriod; frame++) {
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            const bool plate = x >= kPlateLeft && x <= kPlateRight && y >= kPlateTop && y <= kPlateBottom;
            if (plate) return letter_lit(x, y) ? kAmber : kDark;
            // Stripes leaning right, moving one column a frame.
            const int band = ((x + y + frame) % kStripePeriod + kStripePeriod) % kStripePeriod;
            return band < kStripePeriod / 2 ? kAmber : kDark;
        }));
    }
    return kuvo_frames::write(argc, argv, animation);
}
