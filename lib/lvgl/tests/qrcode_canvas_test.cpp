// QR codes (checked by decoding them with zbarimg) and canvases.

#include "lv_draw_fixture.h"

#include <png.h>

#include <cstring>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

/* The text zbarimg reads from a PNG, "" when it finds no code. */
std::string zbar_decode(const std::string& png) {
    std::string out;
    // The path is pasted into a shell command without quotes, so it must hold no spaces or shell
    // characters. The -q and the redirect leave just the decoded text on the pipe.
    FILE* p = popen(("zbarimg --raw -q " + png + " 2>/dev/null").c_str(), "r");
    if(!p) return out;
    char buf[256];
    size_t n;
    while((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    while(!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// px must hold w * h bytes with no padding, since the row stride handed to libpng is w itself.
// False means libpng could not write the file.
bool write_grey_png(const std::string& path, const uint8_t* px, uint32_t w, uint32_t h) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&img, path.c_str(), 0, px, static_cast<png_int_32>(w), nullptr) != 0;
}

}  // namespace

class QrCanvasTest : public LvDrawTest {};

TEST_F(QrCanvasTest, DrawnQrCodeDecodesToItsText) {
    if(std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg missing (zbar-tools)";
    const std::string texts[] = {"https://example.com/help/connect-wifi", "12:34 ▶ ∞"};
    for(const std::string& text : texts) {
        lv_obj_clean(screen);
        /* As the back display's Wi-Fi screen has it: 66 px with padding 3 on white. */
        lv_obj_t* qr = lv_qrcode_create(screen);
        lv_qrcode_set_size(qr, 60);
        lv_obj_set_style_pad_all(qr, 3, 0);
        lv_obj_set_style_bg_color(qr, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(qr, LV_OPA_COVER, 0);
        lv_obj_set_style_radius(qr, 3, 0);
        lv_obj_set_pos(qr, 90, 7);
        ASSERT_EQ(lv_qrcode_update(qr, text.data(), static_cast<uint32_t>(text.size())), LV_RESULT_OK);
        lv_obj_update_layout(screen);
        EXPECT_EQ(lv_obj_get_width(qr), 66);
        lv_refr_now(disp);
        /* zbar reads small modules poorly: hand it the frame four times as large. */
        std::vector<uint8_t> big(160 * 4 * 80 * 4);
        for(int y = 0; y < 320; y++) {
            // Each source pixel becomes a 4 by 4 block: x = 7, y = 5 reads back_buf[1 * 160 + 1].
            for(int x = 0; x < 640; x++) big[y * 640 + x] = back_buf[(y / 4) * 160 + x / 4];
        }
        // The process id keeps test processes that run side by side from overwriting each other's
        // picture.
        std::string path = ::testing::TempDir() + "lv_qr_" + std::to_string(::getpid()) + ".png";
        ASSERT_TRUE(write_grey_png(path, big.data(), 640, 320));
        EXPECT_EQ(zbar_decode(path), text);
        std::remove(path.c_str());
    }
}

TEST_F(QrCanvasTest, QrCodeMatchesItsGoldenAndRefusesDataNoVersionHolds) {
    lv_obj_t* qr = lv_qrcode_create(color_screen);
    lv_qrcode_set_size(qr, 29);
    lv_qrcode_set_dark_color(qr, lv_color_hex(0x000080));
    lv_qrcode_set_light_color(qr, lv_color_hex(0xFFFFC0));
    lv_obj_set_pos(qr, 2, 1);
    // Even the largest QR version at its lowest error correction holds 2953 bytes, so 3000 fit in
    // none.
    const std::string too_long(3000, 'x');
    EXPECT_EQ(lv_qrcode_update(qr, too_long.data(), static_cast<uint32_t>(too_long.size())), LV_RESULT_INVALID);
    // The same widget takes valid text after the refusal, so the golden also shows that a failed
    // update does not spoil it.
    ASSERT_EQ(lv_qrcode_update(qr, "KORVANE", 7), LV_RESULT_OK);
    lv_refr_now(color);
    EXPECT_EQ(lv_test_golden(color, "qrcode"), "");
}

TEST_F(QrCanvasTest, CanvasShowsWhatIsDrawnIntoIt) {
    // The canvas draws straight into this vector, 3 bytes a pixel with no row padding; the index
    // sums further down depend on that.
    std::vector<uint8_t> pixels(12 * 8 * 3);
    lv_obj_t* canvas = lv_canvas_create(color_screen);
    lv_canvas_set_buffer(canvas, pixels.data(), 12, 8, LV_COLOR_FORMAT_RGB888);
    lv_canvas_fill_bg(canvas, lv_color_hex(0x101010), LV_OPA_COVER);
    lv_canvas_set_px(canvas, 0, 0, lv_color_hex(0xFF0000), LV_OPA_COVER);
    lv_canvas_set_px(canvas, 12, 0, lv_color_hex(0xFF0000), LV_OPA_COVER); /* outside: ignored */
    EXPECT_EQ(lv_color_to_u32(lv_color_make(lv_canvas_get_px(canvas, 0, 0).red, 0, 0)), 0xFFFF0000u);
    // Draw calls on the layer may be queued. lv_canvas_finish_layer completes them, so the pixels
    // are checked after it.
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t rect;
    lv_draw_rect_dsc_init(&rect);
    rect.bg_color = lv_color_hex(0x00FF00);
    rect.border_width = 1;
    rect.border_color = lv_color_white();
    // Area corners are inclusive: x 3 to 8 is 6 pixels wide, y 2 to 6 is 5 high.
    lv_area_t a = {3, 2, 8, 6};
    lv_draw_rect(&layer, &rect, &a);
    lv_draw_label_dsc_t label;
    lv_draw_label_dsc_init(&label);
    label.text = "8";
    label.color = lv_color_hex(0xFF00FF);
    lv_area_t la = {9, 0, 11, 7};
    lv_draw_label(&layer, &label, &la);
    lv_canvas_finish_layer(canvas, &layer);
    EXPECT_EQ(pixels[(2 * 12 + 3) * 3], 0xFF); /* border corner, white */
    // Pixel (5, 4) starts at byte (4 * 12 + 5) * 3 = 159; green is the middle byte, 160.
    EXPECT_EQ(pixels[(4 * 12 + 5) * 3 + 1], 0xFF); /* inside, green */
    lv_obj_set_pos(canvas, 4, 4);
    // 256 is natural size, so 512 shows the 12 by 8 canvas at 24 by 16.
    lv_image_set_scale(canvas, 512);
    lv_refr_now(color);
    EXPECT_EQ(lv_test_golden(color, "canvas"), "");
}
