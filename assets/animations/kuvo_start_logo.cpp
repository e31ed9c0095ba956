// The timer's start logo beside the start menu: the preset's name, set tall in its colour, with a
// glint crossing it every two seconds.

#include "kuvo_frames.h"

#include <array>

namespace {

constexpr int kWidth = 41;
constexpr int kHeight = 16;
constexpr int kFps = 15;
constexpr int kGlintFrames = 12;
constexpr int kStillFrames = 18;

// 5 x 7 capitals of the two names, drawn at twice their height.
struct Glyph {
    char letter;
    std::array<const char*, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."}},
    {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."}},
    {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}},
    {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"}},
};

bool inked(const std::string& word, int x, int y) {
    const int left = (kWidth - static_cast<int>(word.size()) * 6 + 1) / 2;
    const int top = (kHeight - 14) / 2;
    const int column = x - left;
    const int row = (y - top) / 2;
    if (column < 0 || y < top || row >= 7 || column % 6 == 5 || column / 6 >= static_cast<int>(word.size())) {
        return false;
    }
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.letter == word[column / 6]) {
            return glyph.rows[row][column % 6] == 'X';
        }
    }
    return false;
}

anim_writer::Animation logo(const std::string& word, uint32_t colour) {
    anim_writer::Animation animation = kuvo_frames::empty(kWidth, kHeight, kFps);
    // The glint: a slanted band of white crossing from left to right.
    for (int frame = 0; frame <= kGlintFrames; frame++) {
        const double band = -8 + (kWidth + 32) * frame / static_cast<double>(kGlintFrames);
        animation.frames.push_back(kuvo_frames::paint(kWidth, kHeight, [&](int x, int y) {
            if (!inked(word, x, y)) {
                return 0u;
            }
            const double d = (x + y / 2.0 - band) / 3.0;
            return kuvo_frames::mix(colour, 0xFFFFFF, std::exp(-d * d));
        }));
    }
    // The last glint frame has left the word: it stands still until the loop starts again.
    animation.frames.back().duration = kStillFrames;
    return animation;
}

} // namespace

int main(int argc, char** argv) {
    return kuvo_frames::generate_named(argc, argv,
                                       {
                                           {"start_logo_kuvo_41x16.anim", [] { return logo("KUVO", 0xFF3C4A); }},
                                           {"start_logo_custom_41x16.anim", [] { return logo("CUSTOM", 0x40C0FF); }},
                                       });
}
