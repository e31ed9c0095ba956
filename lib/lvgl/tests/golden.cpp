#include "golden.h"

#include "../src/lv_png.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string lv_test_golden(lv_display_t* disp, const char* name) {
    const char* dir = std::getenv("LV_GOLDEN_DIR");
    std::string golden = std::string(dir ? dir : "golden") + "/" + name + ".png";
    const char* update = std::getenv("LV_GOLDEN_UPDATE");
    if(update && std::strcmp(update, "1") == 0) {
        return lv_display_write_png(disp, golden.c_str()) == LV_RESULT_OK ? "" : "cannot write " + golden;
    }
    std::string actual = std::string("/tmp/lv_golden_actual_") + name + ".png";
    if(lv_display_write_png(disp, actual.c_str()) != LV_RESULT_OK) return "cannot write " + actual;
    std::vector<uint8_t> want = read_file(golden), got = read_file(actual);
    lv_draw_buf_t* a = lv_png_decode(want.data(), want.size());
    lv_draw_buf_t* b = lv_png_decode(got.data(), got.size());
    std::string result;
    if(!a) result = "missing golden " + golden + " (LV_GOLDEN_UPDATE=1 writes it)";
    else if(a->header.w != b->header.w || a->header.h != b->header.h) result = "size differs from " + golden;
    else if(std::memcmp(a->data, b->data, a->data_size) != 0) result = "frame differs from " + golden + ", see " + actual;
    lv_draw_buf_destroy(a);
    lv_draw_buf_destroy(b);
    if(result.empty()) std::remove(actual.c_str());
    return result;
}
