// pixelart2png: turns a picture drawn as text into a PNG, so that small icons live in the
// repository in a form that reads in a diff.
//
//   pixelart2png input.txt output.png
//
// Input: "legend C RRGGBB" or "legend C RRGGBBAA" lines map the character C to a colour (alpha
// FF when left out); every other line that is not empty and does not start with '#' is one row of
// the picture, one character per pixel. All rows have the same length, and every character in
// them has a legend.

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "pixelart2png: %s\n", message.c_str());
    return 1;
}

bool parse_colour(const std::string& hex, uint32_t& rgba) {
    if ((hex.size() != 6 && hex.size() != 8) || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    rgba = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    if (hex.size() == 6) {
        rgba = rgba << 8 | 0xFF;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pixelart2png input.txt output.png\n");
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        return fail(std::string("cannot read ") + argv[1]);
    }
    std::map<char, uint32_t> legend;
    std::vector<std::string> rows;
    std::string line;
    for (int number = 1; std::getline(input, line); number++) {
        const std::string where = std::string(argv[1]) + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("legend ", 0) == 0) {
            uint32_t rgba = 0;
            if (line.size() < 10 || line[8] != ' ' || !parse_colour(line.substr(9), rgba)) {
                return fail(where + "expected \"legend C RRGGBB[AA]\"");
            }
            legend[line[7]] = rgba;
            continue;
        }
        if (!rows.empty() && line.size() != rows[0].size()) {
            return fail(where + "row of " + std::to_string(line.size()) + " pixels, the first has " +
                        std::to_string(rows[0].size()));
        }
        for (char c : line) {
            if (legend.count(c) == 0) {
                return fail(where + "no legend for '" + std::string(1, c) + "'");
            }
        }
        rows.push_back(line);
    }
    if (rows.empty()) {
        return fail(std::string(argv[1]) + ": no rows");
    }

    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(rows[0].size());
    png.height = static_cast<png_uint_32>(rows.size());
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels;
    for (const std::string& row : rows) {
        for (char c : row) {
            const uint32_t rgba = legend[c];
            for (int shift = 24; shift >= 0; shift -= 8) {
                pixels.push_back(static_cast<uint8_t>(rgba >> shift));
            }
        }
    }
    if (!png_image_write_to_file(&png, argv[2], 0, pixels.data(), 0, nullptr)) {
        return fail(std::string("cannot write ") + argv[2] + ": " + png.message);
    }
    return 0;
}
