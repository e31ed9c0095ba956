/*
 * Turns a grey pixel buffer into the text of its QR code by way of a temporary PNG: the frame is
 * enlarged and written to disk, zbarimg, run through the shell, prints what it reads, and the file
 * is removed. A failed write, a failed popen and an unreadable code come back alike, as an empty
 * string.
 */
#include "qr_read.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qr_read {

namespace {

std::string decode(const std::string& png) {
    std::string out;
    FILE* pipe = popen(("zbarimg --raw -q " + png + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, count);
    }
    pclose(pipe);
    // zbarimg ends its output with a newline, which would spoil an exact comparison with the
    // encoded text.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// zbar reads two-pixel modules poorly: the frame goes to it four times as large.
bool write_enlarged_png(const std::string& path, const std::vector<uint8_t>& grey, uint32_t width, uint32_t height) {
    constexpr uint32_t kScale = 4;
    std::vector<uint8_t> big(static_cast<size_t>(width) * kScale * height * kScale);
    for (uint32_t y = 0; y < height * kScale; y++) {
        for (uint32_t x = 0; x < width * kScale; x++) {
            // Nearest neighbour: with width 160, enlarged pixel x = 5, y = 9 takes grey[2 * 160 +
            // 1].
            big[static_cast<size_t>(y) * width * kScale + x] = grey[(y / kScale) * width + x / kScale];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = width * kScale;
    image.height = height * kScale;
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path.c_str(), 0, big.data(), 0, nullptr) != 0;
}

} // namespace

bool available() {
    return std::system("command -v zbarimg >/dev/null 2>&1") == 0;
}

std::string grey_frame(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height) {
    // The process id keeps test programs running side by side from overwriting one another's
    // picture.
    const std::string path = "/tmp/qr_read_" + std::to_string(getpid()) + ".png";
    if (!write_enlarged_png(path, grey, width, height)) {
        return "";
    }
    std::string text = decode(path);
    std::remove(path.c_str());
    return text;
}

} // namespace qr_read
