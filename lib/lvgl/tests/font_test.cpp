// Fonts: the loader against lv_font_conv's own account of the glyphs, compressed fonts, kerning,
// damaged files, and the compiled-in C font.

#include "korvane_paths.h"
#include "file_bytes.h"
#include "lv_draw_fixture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using lvgl_test_files::read_bytes;

/* A font of the reference data (4 bpp, kerning by classes). */
std::vector<uint8_t> fixture_font() { return read_bytes(std::string(LV_REFERENCE_DIR) + "/fixtures/dejavu8_4bpp.font"); }

const char* font_dir() { return std::getenv("LV_TEST_FONT_DIR"); }

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for(int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    return static_cast<uint32_t>(v[at] | v[at + 1] << 8 | v[at + 2] << 16 | v[at + 3] << 24);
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

/* A grey picture's levels (its red channel: libpng's own grey conversion is gamma-corrected). */
std::vector<uint8_t> read_grey_png(const std::string& path, uint32_t* w, uint32_t* h) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&img, path.c_str())) return {};
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if(!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    *w = img.width;
    *h = img.height;
    std::vector<uint8_t> grey(px.size() / 4);
    for(size_t i = 0; i < grey.size(); i++) grey[i] = px[i * 4];
    return grey;
}

/* The glyph's opacities, one byte a pixel; empty for none. */
std::vector<uint8_t> glyph_bitmap(lv_font_glyph_dsc_t* dsc) {
    static uint8_t mem[256 * 256];
    lv_draw_buf_t buf;
    std::memset(&buf, 0, sizeof(buf));
    buf.data = mem;
    buf.data_size = sizeof(mem);
    const auto* out = static_cast<const lv_draw_buf_t*>(lv_font_get_glyph_bitmap(dsc, &buf));
    if(!out) return {};
    return {out->data, out->data + dsc->box_w * dsc->box_h};
}

class Font : public testing::Test {
protected:
    void SetUp() override { lv_init(); }
    void TearDown() override { lv_deinit(); }
};

}  // namespace

TEST_F(Font, ConverterFontReadsWithTheMetricsTheConverterReports) {
    if(!font_dir()) GTEST_SKIP() << "lv_font_conv not installed (scripts/setup.sh)";
    const std::string dir = font_dir();
    std::vector<uint8_t> bin = read_bytes(dir + "/dejavu_sans_12.font");
    lv_font_t* font = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(bin.size()));
    ASSERT_NE(font, nullptr);
    std::vector<uint8_t> json_bytes = read_bytes(dir + "/dejavu_sans_12/font_info.json");
    std::string json(json_bytes.begin(), json_bytes.end());

    size_t pos = 0;
    const int ascent = static_cast<int>(json_number(json, &pos, "ascent"));
    const int descent = static_cast<int>(json_number(json, &pos, "descent"));
    EXPECT_EQ(font->line_height, ascent - descent);
    EXPECT_EQ(font->base_line, -descent);

    int glyphs = 0;
    for(;;) {
        const uint32_t code = static_cast<uint32_t>(json_number(json, &pos, "code"));
        if(pos == std::string::npos) break;
        const double adv = json_number(json, &pos, "advanceWidth");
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
        uint32_t pw = 0, ph = 0;
        const std::vector<uint8_t> png = read_grey_png(dir + "/dejavu_sans_12" + name, &pw, &ph);
        ASSERT_FALSE(png.empty()) << code;
        const std::vector<uint8_t> bmp = glyph_bitmap(&dsc);
        if(dsc.box_w * dsc.box_h == 0) continue;
        ASSERT_FALSE(bmp.empty()) << code;
        int diffs = dsc.box_w * dsc.box_h;
        for(int32_t oy = 0; oy + dsc.box_h <= static_cast<int32_t>(ph); oy++) {
            for(int32_t ox = 0; ox + dsc.box_w <= static_cast<int32_t>(pw); ox++) {
                int d = 0;
                for(int32_t y = 0; y < dsc.box_h; y++) {
                    for(int32_t x = 0; x < dsc.box_w; x++) {
                        const int level = (255 - png[(oy + y) * pw + ox + x]) / 17;
                        if(level != bmp[y * dsc.box_w + x] / 17) d++;
                    }
                }
                diffs = std::min(diffs, d);
            }
        }
        EXPECT_EQ(diffs, 0) << "glyph " << code;
    }
    EXPECT_EQ(glyphs, 95 + 4);
    lv_font_glyph_dsc_t dsc;
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &dsc, 0x4E2D, 0)); /* a CJK letter it does not have */
    lv_binfont_destroy(font);
}

TEST_F(Font, CompressedFontsDrawTheSameGlyphs) {
    if(!font_dir()) GTEST_SKIP() << "lv_font_conv not installed (scripts/setup.sh)";
    const std::string dir = font_dir();
    std::vector<uint8_t> bytes[3] = {read_bytes(dir + "/dejavu_sans_12.font"), read_bytes(dir + "/dejavu_sans_12_rle.font"),
                                     read_bytes(dir + "/dejavu_sans_12_rle_noprefilter.font")};
    lv_font_t* fonts[3];
    for(int i = 0; i < 3; i++) {
        fonts[i] = lv_binfont_create_from_buffer(bytes[i].data(), static_cast<uint32_t>(bytes[i].size()));
        ASSERT_NE(fonts[i], nullptr) << i;
    }
    /* The converter compresses only what repeats: the files differ, the glyphs may not. */
    EXPECT_LT(bytes[1].size(), bytes[0].size());
    for(uint32_t c : {uint32_t('A'), uint32_t('g'), uint32_t('@'), uint32_t('W'), uint32_t('.'), 0x25B6u, 0x221Eu}) {
        lv_font_glyph_dsc_t d[3];
        std::vector<uint8_t> bmp[3];
        for(int i = 0; i < 3; i++) {
            ASSERT_TRUE(lv_font_get_glyph_dsc(fonts[i], &d[i], c, 0)) << c;
            bmp[i] = glyph_bitmap(&d[i]);
        }
        EXPECT_FALSE(bmp[0].empty()) << c;
        EXPECT_EQ(bmp[1], bmp[0]) << "prefiltered RLE, glyph " << c;
        EXPECT_EQ(bmp[2], bmp[0]) << "plain RLE, glyph " << c;
    }
    for(lv_font_t* f : fonts) lv_binfont_destroy(f);
}

TEST_F(Font, KerningPairsChangeTheAdvance) {
    /* The fixture font (without a kerning table of its own, or with it cut off: it is the last
     * table) and with a pairs table: "A" then "V" closer by 1.5 px. */
    std::vector<uint8_t> bin = fixture_font();
    ASSERT_FALSE(bin.empty());
    size_t at = get32(bin, 0);
    while(at + 8 <= bin.size() && std::memcmp(&bin[at + 4], "kern", 4) != 0) at += get32(bin, at);
    bin.resize(std::min(at, bin.size()));
    lv_font_t* plain = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(bin.size()));
    ASSERT_NE(plain, nullptr);
    lv_font_glyph_dsc_t a, v;
    ASSERT_TRUE(lv_font_get_glyph_dsc(plain, &a, 'A', 0));
    ASSERT_TRUE(lv_font_get_glyph_dsc(plain, &v, 'V', 0));
    std::vector<uint8_t> kern;
    put32(kern, 8 + 4 + 4 + 2 + 1 + 1); /* size: header, format, count, one pair, one value, pad */
    kern.insert(kern.end(), {'k', 'e', 'r', 'n', 0, 0, 0, 0});
    put32(kern, 1);
    kern.push_back(static_cast<uint8_t>(a.gid.index));
    kern.push_back(static_cast<uint8_t>(v.gid.index));
    kern.push_back(static_cast<uint8_t>(-24)); /* -1.5 px in FP4.4 */
    kern.push_back(0);
    bin.insert(bin.end(), kern.begin(), kern.end());
    lv_font_t* kerned = lv_binfont_create_from_buffer(bin.data(), static_cast<uint32_t>(bin.size()));
    ASSERT_NE(kerned, nullptr);
    EXPECT_EQ(lv_font_get_glyph_width(kerned, 'A', 'V'), lv_font_get_glyph_width(plain, 'A', 'V') - 1);
    EXPECT_EQ(lv_font_get_glyph_width(kerned, 'V', 'A'), lv_font_get_glyph_width(plain, 'V', 'A'));
    /* Kerning can be switched off per font. */
    lv_font_set_kerning(kerned, LV_FONT_KERNING_NONE);
    EXPECT_EQ(lv_font_get_glyph_width(kerned, 'A', 'V'), lv_font_get_glyph_width(plain, 'A', 'V'));
    lv_binfont_destroy(kerned);
    lv_binfont_destroy(plain);
}

TEST_F(Font, DamagedFontFilesAreRefusedNotRead) {
    std::vector<std::vector<uint8_t>> files = {fixture_font()};
    if(font_dir()) files.push_back(read_bytes(std::string(font_dir()) + "/dejavu_sans_12_rle.font"));
    for(const std::vector<uint8_t>& bin : files) {
        ASSERT_FALSE(bin.empty());
        /* Every truncation, and a flipped byte at every place: a font or NULL, never a bad read. */
        for(size_t n = 0; n < bin.size(); n += 3) {
            lv_font_t* f = lv_binfont_create_from_buffer(const_cast<uint8_t*>(bin.data()), static_cast<uint32_t>(n));
            if(f) {
                lv_font_glyph_dsc_t d;
                if(lv_font_get_glyph_dsc(f, &d, 'A', 'V')) glyph_bitmap(&d);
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
                    if(lv_font_get_glyph_dsc(f, &d, c, c + 1)) glyph_bitmap(&d);
                }
            }
            lv_binfont_destroy(f);
        }
    }
}

TEST_F(Font, CompiledInFontHasTheSymbolsTheGuiUses) {
    EXPECT_EQ(lv_font_get_default(), &lv_font_dejavu_8);
    for(uint32_t c : {0x25B6u, 0x2039u, 0x203Au, 0x221Eu, uint32_t('0'), uint32_t(':')}) {
        lv_font_glyph_dsc_t d;
        EXPECT_TRUE(lv_font_get_glyph_dsc(LV_FONT_DEFAULT, &d, c, 0)) << c;
        EXPECT_GT(d.adv_w, 0) << c;
        EXPECT_FALSE(glyph_bitmap(&d).empty()) << c;
    }
    /* A letter no font has: a placeholder box of half the line height. */
    lv_font_glyph_dsc_t d;
    EXPECT_FALSE(lv_font_get_glyph_dsc(LV_FONT_DEFAULT, &d, 0x4E2D, 0));
    EXPECT_TRUE(d.is_placeholder);
    EXPECT_EQ(d.box_w, LV_FONT_DEFAULT->line_height / 2);
}
