// heatshrink_pack WINDOW LOOKAHEAD INPUT OUTPUT: writes INPUT as a heatshrink archive file, for
// tests and for trying the device by hand.

#include "heatshrink_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if(argc != 5) {
        std::fprintf(stderr, "usage: %s WINDOW LOOKAHEAD INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    // atoi yields 0 for text that is not a number, and 0 fails the range check below, so such
    // arguments end at the second message.
    const int window = std::atoi(argv[1]);
    const int lookahead = std::atoi(argv[2]);
    // The range is checked on int, before the narrowing to uint8_t: a window of 264 would
    // otherwise arrive as 8.
    if(window < 4 || window > 15 || lookahead < 3 || lookahead >= window) {
        std::fprintf(stderr, "window 4..15, look-ahead 3..window-1\n");
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if(!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> archive =
        heatshrink_archive(data, static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead));
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    return out ? 0 : 1;
}
