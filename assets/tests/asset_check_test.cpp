// Every asset of the tree, read back the way the firmware reads it: fonts by the toolkit's font
// loader against lv_font_conv's own dump, images by the toolkit's decoder against their source
// pictures, animations by the animation file reader, sounds as raw samples, Lottie files by
// librlottie, the battery calibration by the power service's parser. The build's manifest
// (asset_manifest.txt) lists what to check.

#include "anim_file.h"
#include "fake_storage.h"
#include "kuvo_builtin_fonts.h"
#include "power_gauge.h"

#include "../../lib/lvgl/src/lv_internal.h"

#include <lvgl.h>
#include <png.h>
#include <rlottie_capi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Root of the built asset tree, read from the environment on each call. The variable must be set
// before the tests run, as there is no fallback.
std::string tree() {
    return std::getenv("KORVANE_ASSET_TREE");
}

// Reads the whole file. A path that cannot be opened yields an empty vector rather than an error,
// so it is up to the caller to notice.
Bytes read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The size a file name ends with ("..._72x16.anim"), which the firmware sizes its widgets by;
// false when the name carries none.
bool named_size(const std::string& path, size_t& width, size_t& height) {
    // The stem drops the directories and the last extension, so an underscore in a folder name
    // cannot be mistaken for the one before the size.
    const std::string stem = std::filesystem::path(path).stem().string();
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos) {
        return false;
    }
    unsigned w = 0;
    unsigned h = 0;
    char rest = 0;
    // The trailing %c catches leftovers. "spinner_back_16x16" leaves "16x16", which converts
    // exactly two fields and passes, while "16x16b" would convert three and "front" none, so both
    // are refused. The outputs are written after this check and stay untouched on false.
    if (std::sscanf(stem.c_str() + underscore + 1, "%ux%u%c", &w, &h, &rest) != 2) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// The manifest's lines of one kind, split into words (the kind dropped).
std::vector<std::vector<std::string>> manifest(const std::string& kind) {
    std::ifstream f(std::getenv("KORVANE_ASSET_MANIFEST"));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string word;
        std::vector<std::string> row;
        // Words are split at white space, so a path in the manifest cannot contain a space.
        while (words >> word) {
            row.push_back(word);
        }
        // The empty test comes first because a blank line gives a row with no row[0] to compare.
        if (!row.empty() && row[0] == kind) {
            // With the kind gone, row[0] is the asset's path and what follows depends on the kind:
            // a source picture, section names, a frequency or a slot.
            row.erase(row.begin());
            rows.push_back(row);
        }
    }
    return rows;
}

// RGBA pixels of a PNG.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    // Four bytes per pixel, rows packed without padding, so pixel (x, y) starts at (y * width + x)
    // * 4.
    Bytes rgba;
};

bool read_png(const std::string& path, Picture& picture) {
    png_image png;
    // libpng's simplified API expects a zeroed struct with its version filled in before the first
    // call.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    // Set between begin and finish, this makes libpng convert whatever the file stores, such as
    // palette or grey, to 8-bit RGBA. PNG_IMAGE_SIZE depends on the format, so the buffer must be
    // sized after this line.
    png.format = PNG_FORMAT_RGBA;
    picture.width = png.width;
    picture.height = png.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 asks for tightly packed rows. No background colour is needed, since the
    // alpha channel is kept.
    return png_image_finish_read(&png, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

// The number after the next `"key": ` from `*pos` on; lv_font_conv's dump lists each glyph's
// code, advance and box in that order.
double json_number(const std::string& s, size_t* pos, const char* key) {
    // The search runs forwards from the last number read, so callers must ask for keys in the
    // order of the dump. Once a key is missing, *pos is npos and later calls find nothing either,
    // returning 0; callers tell the end by *pos, not by the value.
    size_t at = s.find(std::string("\"") + key + "\": ", *pos);
    if (at == std::string::npos) {
        *pos = std::string::npos;
        return 0;
    }
    // Skips the two quotes, the colon and the space around the key: for "code" that is 4 + 4 = 8
    // characters, leaving strtod at the first digit or sign.
    at += std::strlen(key) + 4;
    char* end = nullptr;
    const double value = std::strtod(s.c_str() + at, &end);
    *pos = static_cast<size_t>(end - s.c_str());
    return value;
}

// The card's tree as drive "A:", as the firmware's storage driver gives it to the toolkit.
void* fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    return std::fopen((tree() + "/" + path).c_str(), "rb");
}
lv_fs_res_t fs_close(lv_fs_drv_t*, void* file) {
    std::fclose(static_cast<FILE*>(file));
    return LV_FS_RES_OK;
}
// Reaching the end of the file is not an error here: the toolkit learns of it from *read being
// smaller than the size asked for.
lv_fs_res_t fs_read(lv_fs_drv_t*, void* file, void* buffer, uint32_t size, uint32_t* read) {
    *read = static_cast<uint32_t>(std::fread(buffer, 1, size, static_cast<FILE*>(file)));
    return LV_FS_RES_OK;
}

class AssetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Initialising is skipped when the toolkit is already up, since lv_init belongs once per
        // process.
        if (!lv_is_initialized()) {
            lv_init();
        }
        // Static because the toolkit keeps a pointer to the registered driver, which must
        // therefore outlive this function.
        static lv_fs_drv_t driver;
        lv_fs_drv_init(&driver);
        driver.letter = 'A';
        driver.open_cb = fs_open;
        driver.close_cb = fs_close;
        driver.read_cb = fs_read;
        lv_fs_drv_register(&driver);
    }
};

// A glyph's opacities (box_w x box_h, one byte each) as the renderer gets them from the font.
std::vector<uint8_t> glyph_levels(lv_font_glyph_dsc_t* dsc) {
    std::vector<uint8_t> levels;
    lv_draw_buf_t* buf = lv_draw_buf_create(dsc->box_w, dsc->box_h, LV_COLOR_FORMAT_A8, LV_STRIDE_AUTO);
    if (buf == nullptr) {
        return levels;
    }
    const auto* out = static_cast<const lv_draw_buf_t*>(lv_font_get_glyph_bitmap(dsc, buf));
    if (out != nullptr) {
        for (uint32_t y = 0; y < dsc->box_h; y++) {
            // The automatic stride may pad rows beyond box_w, so rows are found by the stride but
            // just box_w bytes of them are copied.
            const uint8_t* row = out->data + y * out->header.stride;
            levels.insert(levels.end(), row, row + dsc->box_w);
        }
    }
    // The levels have been copied by now. The glyph data is given back before the buffer it may
    // have been drawn into is destroyed.
    lv_font_glyph_release_draw_data(dsc);
    lv_draw_buf_destroy(buf);
    return levels;
}

TEST_F(AssetTest, FontsHoldTheGlyphsTheConverterDrew) {
    const auto fonts = manifest("font");
    ASSERT_FALSE(fonts.empty());
    for (const auto& row : fonts) {
        SCOPED_TRACE(row[0]);
        const Bytes bin = read_bytes(tree() + "/" + row[0]);
        lv_font_t* font = lv_binfont_create_from_buffer(const_cast<uint8_t*>(bin.data()), static_cast<uint32_t>(bin.size()));
        ASSERT_NE(font, nullptr);
        const Bytes json_bytes = read_bytes(row[1] + "/font_info.json");
        const std::string json(json_bytes.begin(), json_bytes.end());
        size_t pos = 0;
        const int ascent = static_cast<int>(json_number(json, &pos, "ascent"));
        const int descent = static_cast<int>(json_number(json, &pos, "descent"));
        // The descent is counted from the baseline and is negative below it, so subtracting adds
        // the two parts: an ascent of 4 and a descent of -1 make a line of 5.
        EXPECT_EQ(font->line_height, ascent - descent);
        int glyphs = 0;
        // One pass per glyph of the dump. The loop ends when no further "code" key is found, and
        // the reads below must keep the dump's order.
        for (;;) {
            const uint32_t code = static_cast<uint32_t>(json_number(json, &pos, "code"));
            if (pos == std::string::npos) {
                break;
            }
            const double advance = json_number(json, &pos, "advanceWidth");
            int box[4];
            const char* keys[4] = {"x", "y", "width", "height"};
            for (int k = 0; k < 4; k++) {
                box[k] = static_cast<int>(json_number(json, &pos, keys[k]));
            }
            lv_font_glyph_dsc_t dsc;
            // The last argument is the following character; 0 means none, so no kerning enters the
            // advance compared below.
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &dsc, code, 0)) << code;
            EXPECT_EQ(dsc.adv_w, std::lround(advance)) << code;
            EXPECT_EQ(dsc.ofs_x, box[0]) << code;
            EXPECT_EQ(dsc.ofs_y, box[1]) << code;
            EXPECT_EQ(dsc.box_w, box[2]) << code;
            EXPECT_EQ(dsc.box_h, box[3]) << code;
            glyphs++;
            // A glyph such as the space has no pixels to compare. It is counted before this point,
            // so the total below still includes it.
            if (dsc.box_w == 0 || dsc.box_h == 0) {
                continue;
            }
            // The converter draws each glyph dark on white in a PNG a little larger than the
            // bitmap; the bitmap must appear in it, level for level at 4 bits.
            char name[16];
            // The pictures are named by the code in lower-case hexadecimal: "A", code 65, is
            // "/41.png".
            std::snprintf(name, sizeof(name), "/%x.png", code);
            Picture png;
            ASSERT_TRUE(read_png(row[1] + name, png)) << code;
            const std::vector<uint8_t> bitmap = glyph_levels(&dsc);
            ASSERT_EQ(bitmap.size(), static_cast<size_t>(dsc.box_w) * dsc.box_h) << code;
            // Starts at the worst possible count. If the picture is smaller than the box, the
            // loops below do not run and this non-zero value fails the check.
            int best = dsc.box_w * dsc.box_h;
            // Tries each place where the box fits and keeps the one with the fewest differing
            // pixels. Adding box_h on the left, instead of subtracting it from the unsigned
            // height, avoids wrapping round when the picture is smaller.
            for (uint32_t oy = 0; oy + dsc.box_h <= png.height; oy++) {
                for (uint32_t ox = 0; ox + dsc.box_w <= png.width; ox++) {
                    int differences = 0;
                    for (int y = 0; y < dsc.box_h; y++) {
                        for (int x = 0; x < dsc.box_w; x++) {
                            // Inverts the red channel, as the picture is dark on white, and scales
                            // 0 to 255 down to 0 to 15. White gives 0, black gives 255 / 17 = 15,
                            // and a grey of 102 gives 153 / 17 = 9, which matches a bitmap byte of
                            // 153.
                            const int level = (255 - png.rgba[((oy + y) * png.width + ox + x) * 4]) / 17;
                            differences += level != bitmap[y * dsc.box_w + x] / 17;
                        }
                    }
                    best = std::min(best, differences);
                }
            }
            EXPECT_EQ(best, 0) << "glyph " << code;
        }
        // Printable ASCII and the GUI's four symbols.
        EXPECT_EQ(glyphs, 95 + 4);
        lv_binfont_destroy(font);
    }
}

TEST_F(AssetTest, BuiltInFontIsTheCardsSmallFont) {
    const Bytes bin = read_bytes(tree() + "/apps_assets/shared/fonts/kuvo_regular_5.font");
    lv_font_t* file = lv_binfont_create_from_buffer(const_cast<uint8_t*>(bin.data()), static_cast<uint32_t>(bin.size()));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(lv_font_kuvo_regular_5.line_height, file->line_height);
    EXPECT_EQ(lv_font_kuvo_regular_5.base_line, file->base_line);
    // Covers the printable ASCII codes, 0x20 to 0x7E.
    for (uint32_t code = 0x20; code < 0x7F; code++) {
        lv_font_glyph_dsc_t built_in;
        lv_font_glyph_dsc_t loaded;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_kuvo_regular_5, &built_in, code, 0)) << code;
        ASSERT_TRUE(lv_font_get_glyph_dsc(file, &loaded, code, 0)) << code;
        EXPECT_EQ(built_in.adv_w, loaded.adv_w) << code;
        EXPECT_EQ(built_in.box_w, loaded.box_w) << code;
        EXPECT_EQ(built_in.box_h, loaded.box_h) << code;
        const size_t size = static_cast<size_t>(loaded.box_w) * loaded.box_h;
        if (size != 0) {
            const std::vector<uint8_t> want = glyph_levels(&loaded);
            // Without this, two failed reads would both be empty and pass as equal in the next
            // check.
            EXPECT_EQ(want.size(), size) << code;
            EXPECT_EQ(glyph_levels(&built_in), want) << code;
        }
    }
    lv_binfont_destroy(file);
}

TEST_F(AssetTest, ImagesDecodeToTheirSourcePictures) {
    const auto images = manifest("image");
    ASSERT_FALSE(images.empty());
    // A row holds the image's path in the tree, the source PNG and the colour format expected of
    // it.
    for (const auto& row : images) {
        SCOPED_TRACE(row[0]);
        Picture source;
        ASSERT_TRUE(read_png(row[1], source));
        lv_image_decoded_t decoded;
        // Goes through drive "A:" registered by the fixture, so opening and reading are exercised
        // as well as decoding.
        ASSERT_TRUE(lv_image_decode(("A:" + row[0]).c_str(), &decoded));
        ASSERT_EQ(decoded.buf.header.w, source.width);
        ASSERT_EQ(decoded.buf.header.h, source.height);
        size_t width = 0;
        size_t height = 0;
        if (named_size(row[0], width, height)) {
            EXPECT_EQ((std::pair<size_t, size_t>{source.width, source.height}), std::pair(width, height));
        }
        const bool alpha_only = row[2] == "A8";
        EXPECT_EQ(decoded.buf.header.cf, alpha_only ? LV_COLOR_FORMAT_A8 : LV_COLOR_FORMAT_ARGB8888);
        for (uint32_t y = 0; y < source.height; y++) {
            for (uint32_t x = 0; x < source.width; x++) {
                const uint8_t* want = &source.rgba[(y * source.width + x) * 4];
                const lv_color32_t got = lv_draw_buf_get_pixel(&decoded.buf, static_cast<int32_t>(x), static_cast<int32_t>(y));
                EXPECT_EQ(got.alpha, want[3]) << x << "," << y;
                // An A8 image stores opacity alone, so the source's colours have nothing to be
                // compared with.
                if (!alpha_only) {
                    EXPECT_EQ((std::vector<int>{got.red, got.green, got.blue}),
                        (std::vector<int>{want[0], want[1], want[2]}))
                        << x << "," << y;
                }
            }
        }
        lv_image_decoded_release(&decoded);
    }
}

TEST_F(AssetTest, AnimationsPassTheReaderAndHoldTheirSections) {
    const auto animations = manifest("anim");
    ASSERT_FALSE(animations.empty());
    // The reader sees the tree as the card's "/ext" and the tree beside it ("../bkp") as "/bkp",
    // through the storage client's stand-in on a scratch card whose "ext" and "bkp" they are.
    std::string root = ::testing::TempDir() + "asset_card_XXXXXX";
    // mkdtemp replaces the six X's in place, which is why it is given the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    std::filesystem::create_directory_symlink(tree(), root + "/ext");
    const std::string bkp_prefix = "../bkp/";
    const std::string bkp_tree = tree() + "/../bkp";
    // The backup tree is optional, so the link is made just when the directory exists, and the
    // clean-up below checks for it again.
    if (std::filesystem::is_directory(bkp_tree)) {
        std::filesystem::create_directory_symlink(bkp_tree, root + "/bkp");
    }
    Storage* storage = fake_storage_alloc(root);
    for (const auto& row : animations) {
        SCOPED_TRACE(row[0]);
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. "../bkp/a.anim" becomes "/bkp/a.anim", while "a.anim" becomes "/ext/a.anim".
        const std::string path = row[0].rfind(bkp_prefix, 0) == 0 ? "/bkp/" + row[0].substr(bkp_prefix.size())
                                                                  : "/ext/" + row[0];
        AnimFile* anim = anim_file_alloc(storage, path.c_str());
        ASSERT_NE(anim, nullptr);
        const AnimFileInfo info = anim_file_info(anim);
        size_t width = 0;
        size_t height = 0;
        if (named_size(row[0], width, height)) {
            EXPECT_EQ(std::pair(info.width, info.height), std::pair(width, height));
        }
        // The reader states how large a buffer it needs. The buffer must outlive its use by the
        // reader, and it does: anim is freed before out goes out of scope.
        std::unique_ptr<uint8_t[]> out(new uint8_t[info.out_buffer_size]);
        anim_file_set_out_buf(anim, out.get());
        // Words after the path are the section names the file must hold.
        for (size_t i = 1; i < row.size(); i++) {
            SCOPED_TRACE(row[i]);
            ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, row[i].c_str()));
            bool finished = false;
            // Allows two ticks more than the file has frames, so a section that does not report
            // its end fails the check below instead of hanging the test.
            for (size_t tick = 0; tick <= info.frames + 1 && !finished; tick++) {
                const AnimFileFrameInfo frame = anim_file_frame(anim);
                ASSERT_EQ(frame.flags & AnimFileFrameFlagError, 0) << "tick " << tick;
                finished = (frame.flags & AnimFileFrameFlagFinished) != 0;
            }
            EXPECT_TRUE(finished);
        }
        anim_file_free(anim);
    }
    // The readers have been freed by now, so a count above zero means that one of them left its
    // file open.
    EXPECT_EQ(fake_storage_open_count(storage), 0u);
    fake_storage_free(storage);
    // Removing a symbolic link deletes the link itself and leaves the asset tree it points to
    // alone.
    std::filesystem::remove(root + "/ext");
    if (std::filesystem::is_symlink(root + "/bkp")) {
        std::filesystem::remove(root + "/bkp");
    }
    std::filesystem::remove_all(root);
}

TEST_F(AssetTest, SoundsAreWholeSamplesAndTheirTonesRing) {
    const auto sounds = manifest("sound");
    ASSERT_FALSE(sounds.empty());
    for (const auto& row : sounds) {
        SCOPED_TRACE(row[0]);
        const Bytes bytes = read_bytes(tree() + "/" + row[0]);
        ASSERT_FALSE(bytes.empty());
        // Samples are 16 bits wide, so an odd length means one was cut in half.
        EXPECT_EQ(bytes.size() % 2, 0u);
        const double frequency = std::stod(row[1]);
        // A frequency of 0 in the manifest marks a sound with no single tone to measure.
        if (frequency == 0) {
            continue;
        }
        // Rising zero crossings per second of the signed little-endian samples.
        size_t crossings = 0;
        int16_t previous = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // Joins the low byte with the high byte and reinterprets the result as signed: 0x00
            // then 0x80 is 0x8000, or -32768.
            const auto sample = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
            // A step from below zero to zero or above happens once per period of a plain tone, so
            // the crossings count its periods.
            crossings += previous < 0 && sample >= 0;
            previous = sample;
        }
        const double seconds = static_cast<double>(bytes.size() / 2) / 44100.0;
        // Allows 3% plus one crossing, as the sound may start or stop in mid-period. For 440 Hz
        // over half a second that is 13.2 + 2 = 15.2 Hz either way.
        EXPECT_NEAR(crossings / seconds, frequency, frequency * 0.03 + 1.0 / seconds);
    }
}

TEST_F(AssetTest, LottieFilesLoadAndTheirSlotMovesThePicture) {
    const auto files = manifest("lottie");
    ASSERT_FALSE(files.empty());
    for (const auto& row : files) {
        SCOPED_TRACE(row[0]);
        const Bytes bytes = read_bytes(tree() + "/" + row[0]);
        const std::string json(bytes.begin(), bytes.end());
        const std::string slot = "\"sid\": \"" + row[1] + "\"";
        ASSERT_NE(json.find(slot), std::string::npos) << "no property carries the slot";

        // Draws frame 0 of the given JSON into pixels and returns false when it does not parse.
        // The size and length checks inside are EXPECTs, because an ASSERT cannot return from a
        // function that yields a value.
        auto render = [](const std::string& text, const char* key, std::vector<uint32_t>& pixels) {
            Lottie_Animation* anim = lottie_animation_from_data(text.c_str(), key, "");
            if (anim == nullptr) {
                return false;
            }
            size_t width = 0;
            size_t height = 0;
            lottie_animation_get_size(anim, &width, &height);
            // Made for the front display: the whole of it or a part.
            EXPECT_LE(width, 72u);
            EXPECT_LE(height, 16u);
            EXPECT_GT(lottie_animation_get_totalframe(anim), 1u);
            // Clears the picture first, so that pixels the animation does not touch count as
            // transparent.
            pixels.assign(width * height, 0);
            lottie_animation_render(anim, 0, pixels.data(), width, height, width * 4);
            lottie_animation_destroy(anim);
            return true;
        };
        std::vector<uint32_t> plain;
        ASSERT_TRUE(render(json, "asset_plain", plain));
        size_t lit = 0;
        for (uint32_t pixel : plain) {
            // The top byte of a rendered pixel is its alpha, so this counts what was drawn in
            // whatever colour, black included.
            lit += (pixel >> 24) != 0;
        }
        EXPECT_GT(lit, 20u) << "nothing drawn";

        // What the Lottie service does with an override: the slot's property gets the new value.
        const std::string before = "\"k\": [0, 0], " + slot;
        ASSERT_NE(json.find(before), std::string::npos);
        std::string moved = json;
        // Changes the second component from 0 to 4 and leaves the rest of the file alone, so a
        // difference between the two pictures comes from this property.
        moved.replace(moved.find(before), before.size(), "\"k\": [0, 4], " + slot);
        std::vector<uint32_t> shifted;
        ASSERT_TRUE(render(moved, "asset_moved", shifted));
        EXPECT_NE(plain, shifted) << "the slot does not move the wave";
    }
}

// The board's battery follows the built-in curves, so its factory calibration must read as them.
TEST_F(AssetTest, FactoryCalibrationReadsAsTheBuiltInTable) {
    const auto files = manifest("bat_cal");
    ASSERT_EQ(files.size(), 1u);
    const std::string& path = files[0][0];
    const Bytes bytes = read_bytes(tree() + "/" + path);
    PowerBatCalibration* loaded = power_bat_cal_parse(path.c_str(), bytes.data(), bytes.size());
    ASSERT_NE(loaded, nullptr);
    const PowerBatCalibration* built_in = power_get_crude_calibration();
    EXPECT_EQ(loaded->percent_points, built_in->percent_points);
    EXPECT_EQ(loaded->current_points, built_in->current_points);
    EXPECT_EQ(loaded->current_range, built_in->current_range);
    EXPECT_EQ(loaded->tolerance, built_in->tolerance);
    // A curve takes one byte per percent point plus 4 more, and there is one curve per current
    // point. The calibration writer computes its length the same way.
    const size_t curves = static_cast<size_t>(built_in->current_points) * (built_in->percent_points + 4u);
    // The file must end where the curves do: neither a short table nor trailing bytes pass.
    EXPECT_EQ(bytes.size(), POWER_BAT_CAL_HEADER_SIZE + curves);
    EXPECT_EQ(std::memcmp(loaded->curves, built_in->curves, curves), 0);
    power_bat_cal_free(loaded);
}

} // namespace
