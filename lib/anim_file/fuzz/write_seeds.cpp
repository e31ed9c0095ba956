// Writes the reader's test fixtures into a folder, one file each, as the fuzzer's seeds.

#include "anim_fixtures.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Takes the name by value so that it can turn spaces into underscores in its own copy. A folder
// that does not exist leaves the stream in a failed state, which comes back as false.
bool save(const std::string& folder, std::string name, const anim_fixtures::Bytes& bytes) {
    for (char& c : name) {
        if (c == ' ') {
            c = '_';
        }
    }
    std::ofstream stream(folder + "/" + name + ".anim", std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return stream.good();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The chain of && stops at the first save that fails, and the loops below then write nothing
    // more.
    bool ok = save(folder, "sequence", anim_fixtures::sequence()) &&
              save(folder, "two_tick_end", anim_fixtures::two_tick_end()) &&
              save(folder, "still", anim_fixtures::still()) && save(folder, "gray", anim_fixtures::gray());
    for (const auto& c : anim_fixtures::load_cases()) {
        // The prefix keeps a load case and a frame case of the same name from overwriting each
        // other.
        ok = ok && save(folder, "load_" + c.name, c.bytes);
    }
    for (const auto& c : anim_fixtures::frame_cases()) {
        ok = ok && save(folder, "frame_" + c.name, c.bytes);
    }
    return ok ? 0 : 1;
}
