// update_stage_stand_in: what the loader starts in the tests, in place of a bundle's update
// stage. It appends "ran size=<bytes> crc32=<hex>" of its own image (the bytes the loader checked
// and placed in SRAM) to "update_stage.log" in the board folder, then resets into the firmware
// image with the arguments it was given.

#include "board_wire.h"
#include "vexo_hal_sram.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

int main(int, char** argv) {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size()));
    if(const char* board = std::getenv(BOARD_WIRE_DIR_ENV)) {
        if(FILE* log = std::fopen((std::string(board) + "/update_stage.log").c_str(), "a")) {
            std::fprintf(log, "ran size=%zu crc32=%08lx\n", image.size(), crc);
            std::fclose(log);
        }
    }
    const char* flash = std::getenv(VEXO_HAL_FLASH_IMAGE_ENV);
    if(flash == nullptr) {
        return 1;
    }
    execv(flash, argv);
    return 1;
}
