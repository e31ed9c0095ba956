// png2image: converts a PNG into the toolkit's binary image format.
//
//   png2image [--cf FORMAT] [--rle] [--premultiplied] input.png output.image
//
// FORMAT is one of L8, A1, A2, A4, A8, I1, I2, I4, I8, RGB565, RGB888 (default), ARGB8888,
// XRGB8888, AL88. Indexed formats take a palette of the picture's colours and fail when it has
// more than the format holds. --rle compresses the data (see lv_image_decoder.h).

#include "lvgl.h"
#include "src/lv_image_decoder.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Format {
    const char* name;
    lv_color_format_t cf;
};

// The match in main is exact and case-sensitive. No entry may map to LV_COLOR_FORMAT_UNKNOWN,
// since main uses that value to tell that a name was not found.
const Format kFormats[] = {
    {"L8", LV_COLOR_FORMAT_L8},         {"A1", LV_COLOR_FORMAT_A1},         {"A2", LV_COLOR_FORMAT_A2},
    {"A4", LV_COLOR_FORMAT_A4},         {"A8", LV_COLOR_FORMAT_A8},         {"I1", LV_COLOR_FORMAT_I1},
    {"I2", LV_COLOR_FORMAT_I2},         {"I4", LV_COLOR_FORMAT_I4},         {"I8", LV_COLOR_FORMAT_I8},
    {"RGB565", LV_COLOR_FORMAT_RGB565}, {"RGB888", LV_COLOR_FORMAT_RGB888}, {"ARGB8888", LV_COLOR_FORMAT_ARGB8888},
    {"XRGB8888", LV_COLOR_FORMAT_XRGB8888}, {"AL88", LV_COLOR_FORMAT_AL88},
};

// Returns the exit status for a wrong call, so main can return it directly; failures while
// converting give 1 instead.
int usage() {
    std::fprintf(stderr, "usage: png2image [--cf FORMAT] [--rle] [--premultiplied] input.png output.image\n");
    return 2;
}

// Least significant byte first whatever the host's order: 0x0102 goes out as 02 01 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for(int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* Runs of at least kMinRun equal blocks are repeated; everything else goes out literally. */
std::vector<uint8_t> rle_encode(const uint8_t* data, uint32_t len, uint32_t blk) {
    // A count has to fit in seven bits because the top bit of the control byte marks a literal
    // stretch. 300 equal blocks therefore become runs of 127, 127 and 46.
    constexpr uint32_t kMinRun = 3, kMax = 127;
    std::vector<uint8_t> out;
    uint32_t blocks = len / blk, i = 0;
    auto same = [&](uint32_t a, uint32_t b) { return std::memcmp(data + a * blk, data + b * blk, blk) == 0; };
    while(i < blocks) {
        uint32_t run = 1;
        while(i + run < blocks && run < kMax && same(i, i + run)) run++;
        // A repeated run is its count followed by one copy of the block. With one-byte blocks, 5 5
        // 5 5 7 8 is coded as 04 05, then 82 07 08.
        if(run >= kMinRun) {
            out.push_back(static_cast<uint8_t>(run));
            out.insert(out.end(), data + i * blk, data + (i + 1) * blk);
            i += run;
            continue;
        }
        // The stretch stops where a run of kMinRun begins, leaving that run to the outer loop.
        // Block i itself has just failed the same test, so lit reaches at least 1 and the outer
        // loop moves on; both tests must keep the same threshold. A pair stays literal: 7 7 8
        // gives 83 07 07 08.
        uint32_t lit = 0;
        while(i + lit < blocks && lit < kMax) {
            uint32_t r = 1;
            while(i + lit + r < blocks && r < kMinRun && same(i + lit, i + lit + r)) r++;
            if(r >= kMinRun) break;
            lit++;
        }
        out.push_back(static_cast<uint8_t>(0x80 | lit));
        out.insert(out.end(), data + i * blk, data + (i + lit) * blk);
        i += lit;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    lv_color_format_t cf = LV_COLOR_FORMAT_RGB888;
    bool rle = false, premultiplied = false;
    std::vector<const char*> files;
    for(int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if(a == "--cf" && i + 1 < argc) {
            std::string name = argv[++i];
            // Cleared first so that an unlisted name is noticed instead of leaving the earlier
            // format in force.
            cf = LV_COLOR_FORMAT_UNKNOWN;
            for(const Format& f : kFormats) {
                if(name == f.name) cf = f.cf;
            }
            if(cf == LV_COLOR_FORMAT_UNKNOWN) return usage();
        }
        else if(a == "--rle") rle = true;
        else if(a == "--premultiplied") premultiplied = true;
        else files.push_back(argv[i]);
    }
    if(files.size() != 2) return usage();

    png_image png;
    // libpng's simplified API wants the structure zeroed and the version set before reading
    // begins.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&png, files[0])) {
        std::fprintf(stderr, "png2image: cannot read %s\n", files[0]);
        return 1;
    }
    // Has to be set between the begin and finish calls: libpng then converts whatever the PNG
    // holds to four bytes per pixel, which px relies on.
    png.format = PNG_FORMAT_BGRA; /* the byte order of lv_color32_t */
    std::vector<lv_color32_t> px(png.width * png.height);
    if(!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) {
        std::fprintf(stderr, "png2image: cannot decode %s\n", files[0]);
        return 1;
    }

    lv_draw_buf_t* buf = lv_draw_buf_create(png.width, png.height, cf, 0);
    if(!buf) {
        std::fprintf(stderr, "png2image: picture too large for the format\n");
        return 1;
    }
    // Only marks the picture; main does not multiply the colours by alpha, so the input must
    // already be so. With other formats the option has no effect.
    if(premultiplied && cf == LV_COLOR_FORMAT_ARGB8888) buf->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
    uint8_t bpp = lv_color_format_get_bpp(cf);
    if(cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8) {
        // Colours are collected in order of first appearance and compared with their alpha, so one
        // colour at two opacities takes two entries.
        std::vector<lv_color32_t> palette;
        for(const lv_color32_t& c : px) {
            bool known = false;
            for(const lv_color32_t& p : palette) known = known || std::memcmp(&p, &c, 4) == 0;
            if(known) continue;
            // Tested only for a colour not yet listed: I2 holds 4 entries, and the fifth distinct
            // colour fails. For I8 the limit of 256 keeps each index within a byte.
            if(palette.size() == (1u << bpp)) {
                std::fprintf(stderr, "png2image: more than %u colours for the indexed format\n", 1u << bpp);
                return 1;
            }
            palette.push_back(c);
        }
        for(size_t i = 0; i < palette.size(); i++) lv_draw_buf_set_palette(buf, static_cast<uint8_t>(i), palette[i]);
    }
    for(uint32_t y = 0; y < png.height; y++) {
        for(uint32_t x = 0; x < png.width; x++) lv_draw_buf_set_pixel(buf, x, y, px[y * png.width + x]);
    }

    lv_image_header_t header = buf->header;
    // Drops the other flags of the buffer in memory; the compressed flag must be added after this.
    header.flags &= LV_IMAGE_FLAGS_PREMULTIPLIED;
    std::vector<uint8_t> body(buf->data, buf->data + buf->data_size);
    if(rle) {
        header.flags |= LV_IMAGE_FLAGS_COMPRESSED;
        // The block is a whole pixel where a pixel fills at least a byte, 3 bytes for RGB888, so
        // equal neighbours form runs; smaller pixels are coded byte by byte.
        std::vector<uint8_t> packed = rle_encode(body.data(), static_cast<uint32_t>(body.size()), bpp >= 8 ? bpp / 8u : 1u);
        std::vector<uint8_t> out;
        put32(out, LV_IMAGE_COMPRESS_RLE);
        put32(out, static_cast<uint32_t>(packed.size()));
        put32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), packed.begin(), packed.end());
        body.swap(out);
    }
    lv_draw_buf_destroy(buf);

    FILE* f = std::fopen(files[1], "wb");
    bool ok = f && std::fwrite(&header, 1, 12, f) == 12 && std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // Buffered data may fail to reach the disk only at closing, so that counts as a write error
    // too.
    if(f && std::fclose(f) != 0) ok = false;
    if(!ok) {
        std::fprintf(stderr, "png2image: cannot write %s\n", files[1]);
        return 1;
    }
    return 0;
}
