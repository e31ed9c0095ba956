/*
 * Compares a display's frame with a stored picture by writing the frame to a PNG and decoding both
 * files to RGBA, so differences in PNG encoding do not count. The environment picks the golden's
 * directory and whether the golden is rewritten instead of compared.
 */
#include "golden.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* The PNG's pixels as RGBA, or empty. */
std::vector<uint8_t> read_png(const std::string& path, uint32_t* w, uint32_t* h) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&img, path.c_str())) return {};
    // The format has to be set between the two libpng calls: the buffer size below and the
    // decoding both follow from it.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if(!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    *w = img.width;
    *h = img.height;
    return px;
}

}  // namespace

std::string lv_test_golden(lv_display_t* disp, const char* name) {
    const char* dir = std::getenv("LV_GOLDEN_DIR");
    std::string golden = std::string(dir ? dir : "golden") + "/" + name + ".png";
    const char* update = std::getenv("LV_GOLDEN_UPDATE");
    if(update && std::strcmp(update, "1") == 0) {
        return lv_display_write_png(disp, golden.c_str()) == LV_RESULT_OK ? "" : "cannot write " + golden;
    }
    // Per process: other checkouts run the same test on this machine at the same time.
    std::string actual = std::string("/tmp/lv_golden_actual_") + std::to_string(getpid()) + "_" + name + ".png";
    if(lv_display_write_png(disp, actual.c_str()) != LV_RESULT_OK) return "cannot write " + actual;
    uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
    const std::vector<uint8_t> want = read_png(golden, &wa, &ha);
    const std::vector<uint8_t> got = read_png(actual, &wb, &hb);
    std::string result;
    // Sizes are compared before pixels because a 2x8 and a 4x4 picture have equally long pixel
    // data.
    if(want.empty()) result = "missing golden " + golden + " (LV_GOLDEN_UPDATE=1 writes it)";
    else if(wa != wb || ha != hb) result = "size differs from " + golden;
    else if(want != got) result = "frame differs from " + golden + ", see " + actual;
    // On a mismatch the actual frame stays on disk for a look.
    if(result.empty()) std::remove(actual.c_str());
    return result;
}
