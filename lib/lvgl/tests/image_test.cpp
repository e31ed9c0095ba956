// Images: the binary format through our PNG tool for every colour format, RLE, PNG files, the
// cache, and damaged files.

#include "file_bytes.h"
#include "../src/lv_internal.h"
#include "lv_draw_fixture.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

/* Drive "T:" over the C library, rooted in a scratch folder. */
std::string g_root;

// The path arrives without the drive letter, so "T:/pic.png" opens "/pic.png" below g_root. The
// mode is ignored and files open for reading; fopen's null for a missing file is passed on as the
// failed open.
void* fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) { return std::fopen((g_root + path).c_str(), "rb"); }
lv_fs_res_t fs_close(lv_fs_drv_t*, void* f) {
    std::fclose(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}
// A short read is no error: br tells how many bytes came. A truncated file therefore reaches the
// decoder as LV_FS_RES_OK with fewer bytes than it asked for.
lv_fs_res_t fs_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = static_cast<uint32_t>(std::fread(buf, 1, btr, static_cast<FILE*>(f)));
    return LV_FS_RES_OK;
}

using lvgl_test_files::read_bytes;

/* An RGB888 picture of w x h pixels over `pixels` (which may be empty). */
lv_image_dsc_t rgb888_picture(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels) {
    // The descriptor borrows the pixels, so the caller's vector must outlive every use of it. Rows
    // are packed without padding: 4 pixels make a stride of 12 bytes. No pixels give a null data
    // pointer and size 0, while the header still carries w and h.
    lv_image_dsc_t dsc;
    std::memset(&dsc, 0, sizeof(dsc));
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = w;
    dsc.header.h = h;
    dsc.header.stride = w * 3;
    dsc.data = pixels.empty() ? nullptr : pixels.data();
    dsc.data_size = static_cast<uint32_t>(pixels.size());
    return dsc;
}

// Returns true when libpng wrote the file. libpng wants the struct zeroed and its version set
// before use. The row stride is w * 4, so 20 for the 5-pixel picture, and a positive stride means
// rows run from the top down.
bool write_png(const std::string& path, const uint8_t* rgba, uint32_t w, uint32_t h) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, path.c_str(), 0, rgba, static_cast<png_int_32>(w * 4), nullptr) != 0;
}

/* The format a source is drawn from: indexed images become ARGB8888, small alpha formats A8. */
lv_color_format_t drawn_as(lv_color_format_t cf) {
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) return LV_COLOR_FORMAT_ARGB8888;
    if(cf == LV_COLOR_FORMAT_A1 || cf == LV_COLOR_FORMAT_A2 || cf == LV_COLOR_FORMAT_A4) return LV_COLOR_FORMAT_A8;
    return cf;
}

// Opening truncates, so a shorter file keeps no tail of a longer one written before. The unnamed
// stream closes at the end of the statement, which hands over the bytes before the file is next
// read.
void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

// Puts drive "T:" in front of a scratch folder: tests write a file as g_root + name, and LVGL
// reads the same file as "T:" + name.
class ImageTest : public LvDrawTest {
public:
    void SetUp() override {
        LvDrawTest::SetUp();
        // The process id keeps test processes that run side by side apart. Tests within one
        // process get the same name, so TearDown has to remove the folder to keep their files from
        // meeting.
        g_root = ::testing::TempDir() + "lv_image_test_" + std::to_string(::getpid());
        std::system(("mkdir -p " + g_root).c_str());
        lv_fs_drv_init(&drv);
        drv.letter = 'T';
        drv.open_cb = fs_open;
        drv.close_cb = fs_close;
        drv.read_cb = fs_read;
        lv_fs_drv_register(&drv);
    }

    void TearDown() override {
        LvDrawTest::TearDown();
        std::system(("rm -rf " + g_root).c_str());
    }

    /* A 5 x 3 picture with a few colours and opacities. */
    std::vector<uint8_t> picture_rgba() const {
        // Pixels in RGBA order. The index (i * 7 / 3) % 4 gives 0, 2, 0, 3, 1 for the first row:
        // red, half-opaque white, red, clear, blue. Pixel (0, 0) is thus opaque red, which the
        // cache test looks for.
        const uint8_t px[4][4] = {{255, 0, 0, 255}, {0, 128, 255, 255}, {255, 255, 255, 128}, {0, 0, 0, 0}};
        std::vector<uint8_t> v;
        for(int i = 0; i < 15; i++) v.insert(v.end(), px[(i * 7 / 3) % 4], px[(i * 7 / 3) % 4] + 4);
        return v;
    }

    int tool(const std::string& args) {
        // The shell splits the arguments, so callers put the spaces between options and paths
        // themselves. The result is the status from std::system: 0 for success, anything else for
        // a refusal. Error output is dropped.
        return std::system((std::string(std::getenv("LV_PNG2IMAGE")) + " " + args + " 2>/dev/null").c_str());
    }

    // LVGL keeps a pointer to the registered driver, so this is a member that lives as long as the
    // test and not a local of SetUp.
    lv_fs_drv_t drv;
};

TEST_F(ImageTest, EveryColourFormatReadsBackPixelForPixel) {
    std::vector<uint8_t> rgba = picture_rgba();
    ASSERT_TRUE(write_png(g_root + "/in.png", rgba.data(), 5, 3));
    // This list and cfs run in parallel: entry f of one names entry f of the other. A new format
    // goes into both at the same place.
    const char* formats[] = {"L8", "A1", "A2", "A4", "A8", "I1", "I2", "I4", "I8",
                             "RGB565", "RGB888", "ARGB8888", "XRGB8888", "AL88"};
    const lv_color_format_t cfs[] = {LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_A1, LV_COLOR_FORMAT_A2, LV_COLOR_FORMAT_A4,
                                     LV_COLOR_FORMAT_A8, LV_COLOR_FORMAT_I1, LV_COLOR_FORMAT_I2, LV_COLOR_FORMAT_I4,
                                     LV_COLOR_FORMAT_I8, LV_COLOR_FORMAT_RGB565, LV_COLOR_FORMAT_RGB888,
                                     LV_COLOR_FORMAT_ARGB8888, LV_COLOR_FORMAT_XRGB8888, LV_COLOR_FORMAT_AL88};
    for(size_t f = 0; f < std::size(formats); f++) {
        // This range test works because the indexed formats have neighbouring values in LVGL's
        // enum.
        bool indexed = cfs[f] >= LV_COLOR_FORMAT_I1 && cfs[f] <= LV_COLOR_FORMAT_I8;
        if(cfs[f] == LV_COLOR_FORMAT_I1) {
            /* Four colours do not fit two palette entries: the tool refuses. */
            EXPECT_NE(tool(std::string("--cf I1 ") + g_root + "/in.png " + g_root + "/x.image"), 0);
            continue;
        }
        /* What the format can hold of each pixel: the pixel stored in a buffer of it and read back. */
        lv_draw_buf_t* expect = lv_draw_buf_create(5, 3, cfs[f], 0);
        // Both passes are held against the same expected buffer, so compression may not change a
        // pixel. Their file names differ, so one pass cannot be answered from the other's cached
        // picture.
        for(const char* rle : {"", "--rle "}) {
            std::string name = std::string("/") + formats[f] + (rle[0] ? "_rle" : "") + ".image";
            ASSERT_EQ(tool(std::string("--cf ") + formats[f] + " " + rle + g_root + "/in.png " + g_root + name), 0)
                << formats[f];
            std::string path = "T:" + name;
            lv_image_decoded_t dec;
            // A successful decode is paired with the release after the pixel loops; dec.buf is
            // read only in between.
            ASSERT_TRUE(lv_image_decode(path.c_str(), &dec)) << name;
            EXPECT_EQ(dec.buf.header.cf, drawn_as(cfs[f]));
            lv_image_header_t header;
            // The info call reports the format stored in the file, the decoded buffer the one
            // drawn from: an A2 file gives A2 here and A8 above.
            ASSERT_EQ(lv_image_decoder_get_info(path.c_str(), &header), LV_RESULT_OK);
            EXPECT_EQ(header.cf, cfs[f]);
            for(int32_t y = 0; y < 3; y++) {
                for(int32_t x = 0; x < 5; x++) {
                    const uint8_t* s = &rgba[(y * 5 + x) * 4];
                    // The picture is RGBA but lv_color32_t starts with blue, so red and blue trade
                    // places.
                    lv_color32_t src = {s[2], s[1], s[0], s[3]};
                    if(indexed) {
                        lv_draw_buf_set_palette(expect, 0, src); /* the exact colour is in the palette */
                    }
                    lv_draw_buf_set_pixel(expect, x, y, src);
                    // The expected colour is read back at once, because the next pixel of an
                    // indexed format rewrites palette entry 0.
                    lv_color32_t want = lv_draw_buf_get_pixel(expect, x, y);
                    lv_color32_t got = lv_draw_buf_get_pixel(&dec.buf, x, y);
                    EXPECT_EQ(std::memcmp(&want, &got, 4), 0) << name << " at " << x << "," << y;
                }
            }
            lv_image_decoded_release(&dec);
        }
        lv_draw_buf_destroy(expect);
    }
}

TEST_F(ImageTest, DamagedFilesAreRefusedOrDrawnNeverReadPast) {
    std::vector<uint8_t> rgba = picture_rgba();
    ASSERT_TRUE(write_png(g_root + "/in.png", rgba.data(), 5, 3));
    lv_obj_t* img = lv_image_create(color_screen);
    for(const char* args : {"--cf ARGB8888 ", "--cf I4 --rle ", "--cf RGB888 --rle "}) {
        ASSERT_EQ(tool(std::string(args) + g_root + "/in.png " + g_root + "/good.image"), 0);
        std::vector<uint8_t> good = read_bytes(g_root + "/good.image");
        // A refused source leaves the old one in place, so the check for null below works only
        // from an empty start. Later rounds would otherwise still hold the bad.image of the round
        // before.
        lv_image_set_src(img, nullptr);
        /* Every truncation and a damaged byte at every place: the image is shown or refused. A file
         * too short for its header is refused by lv_image_set_src; one whose pixels are cut off
         * takes its place and draws nothing. */
        for(size_t n = 0; n + 1 < good.size(); n++) {
            write_bytes(g_root + "/bad.image", std::vector<uint8_t>(good.begin(), good.begin() + n));
            // The same path gets new contents each time. Without dropping the whole cache, a
            // picture decoded from an earlier version could be used.
            lv_image_cache_drop(nullptr);
            lv_image_set_src(img, "T:/bad.image");
            // Lengths rise from 0, so the source stays null up to 11 bytes; from 12 on the header
            // is complete and the path may be taken.
            if(n < 12) {
                EXPECT_EQ(lv_image_get_src(img), nullptr) << args << n;
            }
            // Asks for a redraw even if the refused source changed nothing on the object.
            lv_obj_invalidate(img);
            lv_refr_now(color);
            lv_image_decoded_t dec;
            EXPECT_FALSE(lv_image_decode("T:/bad.image", &dec)) << args << n;
        }
        for(size_t i = 0; i < good.size(); i++) {
            std::vector<uint8_t> bad = good;
            // The mask is not zero, so the byte always changes. The damage may still leave a valid
            // picture, so no result is expected here: setting and drawing only have to come
            // through it.
            bad[i] ^= 0x5A;
            write_bytes(g_root + "/bad.image", bad);
            lv_image_cache_drop(nullptr);
            lv_image_set_src(img, "T:/bad.image");
            lv_refr_now(color);
        }
    }
    /* A source that cannot be read leaves the old one. */
    lv_image_set_src(img, "T:/good.image");
    lv_image_set_src(img, "T:/missing.image");
    EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(img)), "T:/good.image");
    /* What the image modules do then: show the built-in picture. */
    lv_image_set_src(img, &lv_image_load_error);
    EXPECT_EQ(lv_image_get_src(img), &lv_image_load_error);
    // Screen pixel (x, y) now shows picture pixel (x - 2, y - 2), so (3, 3) below is the picture's
    // (1, 1) and (4, 3) its (2, 1).
    lv_obj_set_pos(img, 2, 2);
    lv_refr_now(color);
    EXPECT_EQ(color_px(2, 2), 0xFF0000u);  /* the frame */
    EXPECT_EQ(color_px(3, 3), 0xFF0000u);  /* the cross */
    EXPECT_EQ(color_px(4, 3), 0x000000u);  /* transparent between */
    EXPECT_EQ(lv_obj_get_width(img), 9);
}

TEST_F(ImageTest, APictureWithNoPixelsSizesTheObjectAndDrawsNothing) {
    // Over an opaque black screen any pixel drawn by mistake reads as something other than 0.
    lv_obj_set_style_bg_opa(color_screen, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(color_screen, lv_color_black(), 0);
    for(const auto& [w, h] : {std::pair{0u, 1u}, std::pair{3u, 0u}, std::pair{0u, 0u}}) {
        lv_image_dsc_t dsc = rgb888_picture(w, h, {});
        lv_obj_t* img = lv_image_create(color_screen);
        // The object holds this very pointer, as the next check shows, so it is deleted at the end
        // of the round, before dsc goes out of scope.
        lv_image_set_src(img, &dsc);
        EXPECT_EQ(lv_image_get_src(img), &dsc) << w << "x" << h;
        lv_obj_update_layout(img);
        EXPECT_EQ(lv_obj_get_width(img), static_cast<int32_t>(w));
        EXPECT_EQ(lv_obj_get_height(img), static_cast<int32_t>(h));
        /* Stretched over a real area and scaled, it still has nothing to read. */
        for(const lv_image_align_t align : {LV_IMAGE_ALIGN_STRETCH, LV_IMAGE_ALIGN_TILE}) {
            // The object gets a real area of 10 x 5, so the drawing code cannot skip it for being
            // empty. It must cope with a picture side of 0 when it works out a stretch factor or a
            // tile step.
            lv_obj_set_size(img, 10, 5);
            lv_image_set_inner_align(img, align);
            lv_image_set_scale(img, 512);
            lv_refr_now(color);
            for(int32_t y = 0; y < 5; y++)
                for(int32_t x = 0; x < 10; x++) EXPECT_EQ(color_px(x, y), 0x000000u) << w << "x" << h << " " << x << "," << y;
        }
        lv_obj_delete(img);
    }
}

TEST_F(ImageTest, PngFilesAndTheCache) {
    std::vector<uint8_t> rgba = picture_rgba();
    ASSERT_TRUE(write_png(g_root + "/pic.png", rgba.data(), 5, 3));
    lv_obj_t* img = lv_image_create(color_screen);
    lv_image_set_src(img, "T:/pic.png");
    ASSERT_NE(lv_image_get_src(img), nullptr);
    lv_obj_update_layout(color_screen);
    EXPECT_EQ(lv_obj_get_width(img), 5);
    EXPECT_EQ(lv_obj_get_height(img), 3);
    lv_refr_now(color);
    EXPECT_EQ(color_px(0, 0), 0xFF0000u);

    /* A changed file is read again only once its cached copy is dropped. */
    std::vector<uint8_t> green(5 * 3 * 4, 0);
    // Sets green and opacity in each RGBA pixel; red and blue stay 0.
    for(size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    ASSERT_TRUE(write_png(g_root + "/pic.png", green.data(), 5, 3));
    // The redraw alone still shows red: the path is unchanged, so the cached picture is used.
    // After the drop, the same source is read from the file again without being set anew.
    lv_obj_invalidate(img);
    lv_refr_now(color);
    EXPECT_EQ(color_px(0, 0), 0xFF0000u);
    lv_image_cache_drop("T:/pic.png");
    lv_obj_invalidate(img);
    lv_refr_now(color);
    EXPECT_EQ(color_px(0, 0), 0x00FF00u);
}

TEST_F(ImageTest, ScaledRecolouredImageMatchesItsGolden) {
    std::vector<uint8_t> rgba = picture_rgba();
    ASSERT_TRUE(write_png(g_root + "/in.png", rgba.data(), 5, 3));
    ASSERT_EQ(tool("--cf ARGB8888 --rle " + g_root + "/in.png " + g_root + "/pic.image"), 0);
    lv_obj_t* big = lv_image_create(color_screen);
    lv_image_set_src(big, "T:/pic.image");
    // LVGL counts a scale of 256 as life size, so 1024 draws the 5 x 3 picture four times as
    // large, 20 x 12, and the 768 below three times, 15 x 9.
    lv_image_set_scale(big, 1024);
    lv_obj_t* tinted = lv_image_create(color_screen);
    lv_image_set_src(tinted, "T:/pic.image");
    lv_image_set_scale(tinted, 768);
    lv_obj_set_pos(tinted, 28, 4);
    lv_obj_set_style_image_recolor(tinted, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_image_recolor_opa(tinted, LV_OPA_50, 0);
    lv_obj_set_style_image_opa(tinted, LV_OPA_80, 0);
    lv_obj_t* stretched = lv_image_create(color_screen);
    lv_image_set_src(stretched, "T:/pic.image");
    lv_image_set_inner_align(stretched, LV_IMAGE_ALIGN_STRETCH);
    // Stretching scales each axis by itself: 5 to 20 pixels is a factor of 4, 3 to 8 a factor of
    // about 2.67.
    lv_obj_set_size(stretched, 20, 8);
    lv_obj_set_pos(stretched, 44, 20);
    lv_refr_now(color);
    EXPECT_EQ(lv_test_golden(color, "image_scale_recolor"), "");
}

TEST_F(ImageTest, ScalingKeepsThePivotInPlace) {
    /* A 4 x 2 red picture in the top-left corner of a 16 x 8 object at (8, 4), drawn twice as
     * large without smoothing. */
    std::vector<uint8_t> red(4 * 2 * 3, 0);
    // RGB888 lies in memory as blue, green, red, so red is the third byte of each pixel.
    for(size_t i = 2; i < red.size(); i += 3) red[i] = 255;
    lv_image_dsc_t dsc = rgb888_picture(4, 2, red);
    // One pivot setting and the area its red pixels must cover; the corners in ink are inclusive.
    struct Case {
        const char* what;
        lv_image_align_t align;
        int32_t pivot_x, pivot_y;
        lv_area_t ink;
    };
    // A doubled picture starts at object + pivot - 2 * pivot. For the pivot (1, 1) that is 8 + 1 -
    // 2 = 7 and 4 + 1 - 2 = 3. 100 % counts from the picture and not from the object: it is (4,
    // 2), so the start is (4, 2) on the screen as well.
    const Case cases[] = {
        {"top-left corner", LV_IMAGE_ALIGN_TOP_LEFT, 0, 0, {8, 4, 15, 7}},
        {"bottom-right corner", LV_IMAGE_ALIGN_TOP_LEFT, LV_PCT(100), LV_PCT(100), {4, 2, 11, 5}},
        {"a pixel inside", LV_IMAGE_ALIGN_TOP_LEFT, 1, 1, {7, 3, 14, 6}},
        /* Stretching fixes its own pivot: the picture still fills the object. */
        {"stretched", LV_IMAGE_ALIGN_STRETCH, LV_PCT(100), LV_PCT(100), {8, 4, 23, 11}},
    };
    for(const Case& c : cases) {
        lv_obj_t* img = lv_image_create(color_screen);
        lv_obj_set_pos(img, 8, 4);
        lv_obj_set_size(img, 16, 8);
        lv_image_set_src(img, &dsc);
        // Smoothing would blend the edge pixels, and the check for pure red would fail on them.
        lv_image_set_antialias(img, false);
        lv_image_set_inner_align(img, c.align);
        if(c.align == LV_IMAGE_ALIGN_TOP_LEFT) lv_image_set_scale(img, 512);
        lv_image_set_pivot(img, c.pivot_x, c.pivot_y);
        lv_refr_now(color);
        // Starts inside out, so the first red pixel sets all four sides. If nothing is drawn it
        // stays that way and the comparisons below fail.
        lv_area_t ink = {64, 32, -1, -1};
        for(int32_t y = 0; y < 32; y++) {
            for(int32_t x = 0; x < 64; x++) {
                if(color_px(x, y) == 0) continue;
                EXPECT_EQ(color_px(x, y), 0xFF0000u) << c.what << " " << x << "," << y;
                ink = {LV_MIN(ink.x1, x), LV_MIN(ink.y1, y), LV_MAX(ink.x2, x), LV_MAX(ink.y2, y)};
            }
        }
        EXPECT_EQ(ink.x1, c.ink.x1) << c.what;
        EXPECT_EQ(ink.y1, c.ink.y1) << c.what;
        EXPECT_EQ(ink.x2, c.ink.x2) << c.what;
        EXPECT_EQ(ink.y2, c.ink.y2) << c.what;
        lv_obj_delete(img);
    }
}

TEST_F(ImageTest, TilesRepeatThePictureFromTheOffsetBothWays) {
    /* A 3 x 2 picture of six colours tiled over a 7 x 5 object at (10, 6). */
    const uint32_t colours[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x00FFFF, 0xFF00FF}};
    std::vector<uint8_t> px;
    // Takes 0xRRGGBB apart into the byte order of RGB888, blue first: 0xFF0000 becomes 0, 0, 255.
    for(const auto& row : colours)
        for(const uint32_t c : row) px.insert(px.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    lv_image_dsc_t dsc = rgb888_picture(3, 2, px);
    // The offsets cover none, one within a picture, and ones larger than the 3 x 2 picture in both
    // directions.
    for(const auto& [ox, oy] : {std::pair{0, 0}, std::pair{1, -1}, std::pair{-4, 3}, std::pair{7, -8}}) {
        lv_obj_t* img = lv_image_create(color_screen);
        lv_obj_set_pos(img, 10, 6);
        lv_obj_set_size(img, 7, 5);
        lv_image_set_src(img, &dsc);
        lv_image_set_inner_align(img, LV_IMAGE_ALIGN_TILE);
        lv_image_set_offset_x(img, ox);
        lv_image_set_offset_y(img, oy);
        lv_refr_now(color);
        // The scan takes in two pixels around the object on every side, where a tile that is not
        // clipped would show.
        for(int32_t y = 4; y < 13; y++) {
            for(int32_t x = 8; x < 19; x++) {
                const bool inside = x >= 10 && x < 17 && y >= 6 && y < 11;
                // In C++ the remainder of a negative number is negative, hence the added size and
                // the second remainder. With offset (1, -1) the corner (10, 6) has column -1,
                // which becomes 2, and row 1: the colour 0xFF00FF.
                const uint32_t want = inside ? colours[((y - 6 - oy) % 2 + 2) % 2][((x - 10 - ox) % 3 + 3) % 3] : 0;
                EXPECT_EQ(color_px(x, y), want) << "offset " << ox << "," << oy << " at " << x << "," << y;
            }
        }
        lv_obj_delete(img);
        lv_refr_now(color);
    }
}
