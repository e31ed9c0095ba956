// The applications menu's front icon: four tiles of a 2 x 2 grid. "enter" lays the tiles down one
// after the other, "steady" lets the light run round them once, "exit" takes them away again.

#include <anim_writer.h>

#include <array>
#include <cstdio>

namespace {

constexpr int kSize = 13;
constexpr int kTile = 5;
// Top-left corners of the tiles, clockwise from the top left.
constexpr std::array<std::array<int, 2>, 4> kTiles = {{{1, 1}, {7, 1}, {7, 7}, {1, 7}}};
constexpr uint32_t kColours[] = {0xFF8040, 0x40C0FF, 0x60E060, 0xE0E040};

uint32_t dim(uint32_t colour, int percent) {
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        out |= (((colour >> shift) & 0xFF) * static_cast<uint32_t>(percent) / 100) << shift;
    }
    return out;
}

// `levels[i]`: brightness of tile i in percent, 0 for not drawn.
anim_writer::Frame frame(const std::array<int, 4>& levels) {
    std::vector<uint32_t> pixels(kSize * kSize, 0);
    for (size_t i = 0; i < kTiles.size(); i++) {
        if (levels[i] == 0) {
            continue;
        }
        for (int y = 0; y < kTile; y++) {
            for (int x = 0; x < kTile; x++) {
                pixels[(kTiles[i][1] + y) * kSize + kTiles[i][0] + x] = dim(kColours[i], levels[i]);
            }
        }
    }
    return {anim_writer::pack_rgb888(pixels), 2, anim_writer::Encoding::Auto};
}

} // namespace

int main(int argc, char** argv) {
    return anim_writer::generate(argc, argv, [] {
        anim_writer::Animation animation;
        animation.width = kSize;
        animation.height = kSize;
        animation.fps = 30;
        auto& frames = animation.frames;
        // Display indices count ticks: every frame lasts 2.
        const auto ticks = [&] { return static_cast<uint32_t>(frames.size() * 2); };

        const uint32_t enter_start = ticks();
        for (int shown = 1; shown <= 4; shown++) {
            std::array<int, 4> levels{};
            for (int i = 0; i < shown; i++) levels[i] = 100;
            frames.push_back(frame(levels));
        }
        const uint32_t enter_end = ticks() - 1;

        const uint32_t steady_start = ticks();
        for (int lit = 0; lit < 4; lit++) {
            std::array<int, 4> levels = {60, 60, 60, 60};
            levels[lit] = 100;
            frames.push_back(frame(levels));
        }
        frames.push_back(frame({100, 100, 100, 100}));
        const uint32_t steady_end = ticks() - 1;

        const uint32_t exit_start = ticks();
        for (int gone = 1; gone <= 4; gone++) {
            std::array<int, 4> levels = {100, 100, 100, 100};
            for (int i = 0; i < gone; i++) levels[3 - i] = 0;
            frames.push_back(frame(levels));
        }
        const uint32_t exit_end = ticks() - 1;

        animation.sections = {{"enter", enter_start, enter_end},
                              {"steady", steady_start, steady_end},
                              {"exit", exit_start, exit_end}};
        return animation;
    });
}
