// Fonts: the loader against lv_font_conv's own account of the glyphs, kerning, and damaged files.

#include "../src/lv_png.h"
#include "lv_draw_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> default_font_bytes() {
    return read_bytes(std::string(std::getenv("LV_GOLDEN_DIR")) + "/../../fonts/dejavu_sans_8.font");
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for(int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

/* The number after the next `"key": ` from `*pos` on; moves `*pos` past it. The converter's JSON
 * lists each glyph's code, advance and box in that order. */
double json_number(const std::string& s, size_t* pos, const char* key) {
    size_t at = s.find(std::string("\"") + key + "\": ", *pos);
    if(at == std::string::npos) {
        *pos = std::string::npos;
        return 0;
    }
    at += std::strlen(key) + 4;
    char* end = nullptr;
    double v = std::strtod(s.c_str() + at, &end);
    *pos = static_cast<size_t>(end - s.c_str());
    return v;
}

}  // namespace

TEST(Font, ConverterFontReadsWithTheMetricsTheConverterReports) {
    const char* dir = std::getenv("LV_TEST_FONT_DIR");
    if(!dir) GTEST_SKIP() << "lv_font_conv not installed (scripts/setup.sh)";
    std::vector<uint8_t> bin = read_bytes(std::string(dir) + "/dejavu_sans_12.font");
    lv_font_t* font = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(bin.size()));
    ASSERT_NE(font, nullptr);
    std::vector<uint8_t> json_bytes = read_bytes(std::string(dir) + "/dejavu_sans_12/font_info.json");
    std::string json(json_bytes.begin(), json_bytes.end());

    size_t pos = 0;
    int ascent = static_cast<int>(json_number(json, &pos, "ascent"));
    int descent = static_cast<int>(json_number(json, &pos, "descent"));
    EXPECT_EQ(font->line_height, ascent - descent);
    EXPECT_EQ(font->base_line, -descent);

    int glyphs = 0;
    for(;;) {
        uint32_t code = static_cast<uint32_t>(json_number(json, &pos, "code"));
        if(pos == std::string::npos) break;
        double adv = json_number(json, &pos, "advanceWidth");
        int box[4];
        const char* keys[4] = {"x", "y", "width", "height"};
        for(int k = 0; k < 4; k++) box[k] = static_cast<int>(json_number(json, &pos, keys[k]));
        lv_font_glyph_dsc_t dsc;
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &dsc, code, 0)) << code;
        EXPECT_EQ(dsc.adv_w, std::lround(adv)) << code;
        EXPECT_EQ(dsc.ofs_x, box[0]) << code;
        EXPECT_EQ(dsc.ofs_y, box[1]) << code;
        EXPECT_EQ(dsc.box_w, box[2]) << code;
        EXPECT_EQ(dsc.box_h, box[3]) << code;
        glyphs++;

        /* The glyph's pixels as the converter drew them: dark on white in a PNG a little larger
         * than the bitmap. The bitmap must appear in it, 4-bit level for level. */
        char name[16];
        std::snprintf(name, sizeof(name), "/%x.png", code);
        std::vector<uint8_t> png = read_bytes(std::string(dir) + "/dejavu_sans_12" + name);
        lv_draw_buf_t* img = lv_png_decode(png.data(), png.size());
        ASSERT_NE(img, nullptr) << code;
        const uint8_t* bmp = lv_font_get_glyph_bitmap(&dsc);
        int diffs = dsc.box_w * dsc.box_h;
        for(int32_t oy = 0; oy + dsc.box_h <= (int32_t)img->header.h; oy++) {
            for(int32_t ox = 0; ox + dsc.box_w <= (int32_t)img->header.w; ox++) {
                int d = 0;
                for(int32_t y = 0; y < dsc.box_h; y++) {
                    for(int32_t x = 0; x < dsc.box_w; x++) {
                        int level = (255 - lv_draw_buf_get_pixel(img, ox + x, oy + y).red) / 17;
                        if(level != bmp[y * dsc.box_w + x] / 17) d++;
                    }
                }
                diffs = std::min(diffs, d);
            }
        }
        EXPECT_EQ(diffs, 0) << "glyph " << code;
        lv_draw_buf_destroy(img);
    }
    EXPECT_EQ(glyphs, 95 + 4);
    lv_font_glyph_dsc_t dsc;
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &dsc, 0x4E2D, 0)); /* a CJK letter it does not have */
    lv_binfont_destroy(font);
}

TEST(Font, KerningPairsChangeTheAdvance) {
    /* The compiled-in font with a pairs table appended: "A" then "V" closer by 1.5 px. */
    std::vector<uint8_t> bin = default_font_bytes();
    ASSERT_FALSE(bin.empty());
    const lv_font_t* plain = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(bin.size()));
    lv_font_glyph_dsc_t a, v;
    ASSERT_TRUE(lv_font_get_glyph_dsc(plain, &a, 'A', 0));
    ASSERT_TRUE(lv_font_get_glyph_dsc(plain, &v, 'V', 0));
    std::vector<uint8_t> kern;
    put32(kern, 8 + 4 + 4 + 2 + 1 + 3); /* size: header, format, count, one pair, one value, pad */
    kern.insert(kern.end(), {'k', 'e', 'r', 'n', 0, 0, 0, 0});
    put32(kern, 1);
    kern.push_back(static_cast<uint8_t>(a.gid));
    kern.push_back(static_cast<uint8_t>(v.gid));
    kern.push_back(static_cast<uint8_t>(-24)); /* -1.5 px in FP4.4 */
    kern.insert(kern.end(), {0, 0, 0});
    bin.insert(bin.end(), kern.begin(), kern.end());
    lv_font_t* kerned = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(bin.size()));
    ASSERT_NE(kerned, nullptr);
    EXPECT_EQ(lv_font_get_glyph_width(kerned, 'A', 'V'), lv_font_get_glyph_width(plain, 'A', 'V') - 1);
    EXPECT_EQ(lv_font_get_glyph_width(kerned, 'V', 'A'), lv_font_get_glyph_width(plain, 'V', 'A'));
    lv_binfont_destroy(kerned);
    lv_binfont_destroy(const_cast<lv_font_t*>(plain));
}

TEST(Font, DamagedFontFilesAreRefusedNotRead) {
    std::vector<uint8_t> bin = default_font_bytes();
    ASSERT_FALSE(bin.empty());
    /* Every truncation, and a flipped byte at every place: a font or NULL, never a bad read. */
    for(size_t n = 0; n < bin.size(); n++) {
        lv_font_t* f = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(n));
        if(f) {
            lv_font_glyph_dsc_t d;
            lv_font_get_glyph_dsc(f, &d, 'A', 'V');
            lv_font_get_glyph_bitmap(&d);
        }
        lv_binfont_destroy(f);
    }
    for(size_t i = 0; i < bin.size(); i++) {
        std::vector<uint8_t> bad = bin;
        bad[i] ^= 0xA5;
        lv_font_t* f = lv_binfont_create_from_buffer(bad.data(), static_cast<uint32_t>(bad.size()));
        if(f) {
            lv_font_glyph_dsc_t d;
            for(uint32_t c = 0x20; c < 0x7F; c++) {
                if(lv_font_get_glyph_dsc(f, &d, c, c + 1)) lv_font_get_glyph_bitmap(&d);
            }
        }
        lv_binfont_destroy(f);
    }
    /* Compressed fonts are not read. */
    std::vector<uint8_t> compressed = bin;
    compressed[0x29] = 1;
    EXPECT_EQ(lv_binfont_create_from_buffer(compressed.data(), static_cast<uint32_t>(compressed.size())), nullptr);
}

TEST(Font, CompiledInFontHasTheSymbolsTheGuiUses) {
    for(uint32_t c : {0x25B6u, 0x2039u, 0x203Au, 0x221Eu, uint32_t('0'), uint32_t(':')}) {
        lv_font_glyph_dsc_t d;
        EXPECT_TRUE(lv_font_get_glyph_dsc(lv_font_default, &d, c, 0)) << c;
        EXPECT_GT(d.adv_w, 0) << c;
    }
}
