// dfu_suffix_tool <executable> <image>: the firmware image an update bundle carries, the
// executable with the USB DFU 1.1 file suffix appended (the executable still runs).

#include <toolbox/update/dfu_suffix.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if(argc != 3) {
        std::fprintf(stderr, "usage: %s <executable> <image>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    // No vendor or product: the device takes any image for its target from the manifest.
    const DfuSuffixIds ids = {0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t suffix[DFU_SUFFIX_LENGTH];
    dfu_suffix_make(&ids, dfu_suffix_crc_update(0xFFFFFFFFu, data.data(), data.size()), suffix);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.write(reinterpret_cast<const char*>(suffix), sizeof suffix);
    if(!out.good()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
