// Draw buffers: strides, palettes and pixel access in every colour format.

#include "lv_test_fixture.h"

#include <array>

TEST(DrawBuf, StrideRoundsBitsUpToBytes) {
    // The expected stride is width times bits per pixel, rounded up to whole bytes: 9 one-bit
    // pixels need 2 bytes, 3 two-bit pixels (6 bits) fit in 1, and 72 RGB888 pixels take 72 * 3 =
    // 216.
    EXPECT_EQ(lv_draw_buf_width_to_stride(9, LV_COLOR_FORMAT_A1), 2u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(3, LV_COLOR_FORMAT_I2), 1u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(3, LV_COLOR_FORMAT_A4), 2u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(72, LV_COLOR_FORMAT_RGB888), 216u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(5, LV_COLOR_FORMAT_AL88), 10u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(5, LV_COLOR_FORMAT_UNKNOWN), 0u);
}

TEST(DrawBuf, CreateRefusesImpossibleBuffers) {
    EXPECT_EQ(lv_draw_buf_create(4, 4, LV_COLOR_FORMAT_UNKNOWN, 0), nullptr);
    EXPECT_EQ(lv_draw_buf_create(4, 0, LV_COLOR_FORMAT_L8, 0), nullptr);
    // Four RGB888 pixels need 12 bytes a row, so an explicit stride of 11 cannot hold one.
    EXPECT_EQ(lv_draw_buf_create(4, 4, LV_COLOR_FORMAT_RGB888, 11), nullptr);
    lv_draw_buf_t* b = lv_draw_buf_create(4, 4, LV_COLOR_FORMAT_I4, 0);
    ASSERT_NE(b, nullptr);
    // The palette shares the allocation: 16 entries of 4 bytes, then 4 rows of 2 bytes (4 pixels
    // of 4 bits), 72 bytes in all.
    EXPECT_EQ(b->data_size, 16u * 4 + 2 * 4);
    lv_draw_buf_destroy(b);
}

TEST(DrawBuf, EveryFormatStoresAndReadsPixels) {
    struct Case {
        lv_color_format_t cf;
        lv_color32_t written;
        lv_color32_t read;
    };
    const lv_color32_t c = {0x40, 0x80, 0xC0, 0x99}; /* blue, green, red, alpha */
    // The narrow alpha formats keep only the top bits and stretch them back to 0..255. Alpha 0x99
    // becomes 2 of 3 in A2, read as 2 * 85 = 0xAA, and 1 of 1 in A1, read as 0xFF. In A4 it is 9
    // of 15, and 9 * 17 gives 0x99 again.
    const Case cases[] = {
        {LV_COLOR_FORMAT_ARGB8888, c, c},
        {LV_COLOR_FORMAT_RGB888, c, {0x40, 0x80, 0xC0, 255}},
        {LV_COLOR_FORMAT_XRGB8888, c, {0x40, 0x80, 0xC0, 255}},
        {LV_COLOR_FORMAT_RGB565, c, {65, 129, 189, 255}},
        {LV_COLOR_FORMAT_L8, c, {140, 140, 140, 255}},
        {LV_COLOR_FORMAT_AL88, c, {140, 140, 140, 0x99}},
        {LV_COLOR_FORMAT_A8, c, {0, 0, 0, 0x99}},
        {LV_COLOR_FORMAT_A4, c, {0, 0, 0, 0x99}},
        {LV_COLOR_FORMAT_A2, c, {0, 0, 0, 0xAA}},
        {LV_COLOR_FORMAT_A1, c, {0, 0, 0, 0xFF}},
    };
    for(const Case& t : cases) {
        lv_draw_buf_t* b = lv_draw_buf_create(9, 3, t.cf, 0);
        ASSERT_NE(b, nullptr);
        // The last column of the last row, so the pixel's place depends on both the stride and the
        // offset within the row.
        lv_draw_buf_set_pixel(b, 8, 2, t.written);
        lv_color32_t r = lv_draw_buf_get_pixel(b, 8, 2);
        EXPECT_EQ((std::array<int, 4>{r.red, r.green, r.blue, r.alpha}),
                  (std::array<int, 4>{t.read.red, t.read.green, t.read.blue, t.read.alpha}))
            << "format " << t.cf;
        /* The neighbours stay untouched, also inside the same byte. */
        lv_color32_t n = lv_draw_buf_get_pixel(b, 7, 2);
        // The formats listed here store no alpha and read back opaque, so only the red check below
        // can tell for them. Both checks count on a new buffer being zeroed.
        EXPECT_EQ(n.alpha == 0 || t.cf == LV_COLOR_FORMAT_RGB888 || t.cf == LV_COLOR_FORMAT_XRGB8888 ||
                      t.cf == LV_COLOR_FORMAT_RGB565 || t.cf == LV_COLOR_FORMAT_L8,
                  true);
        EXPECT_EQ(n.red, 0) << "format " << t.cf;
        lv_draw_buf_destroy(b);
    }
}

TEST(DrawBuf, IndexedFormatsPackTheLeftmostPixelHighAndUseThePalette) {
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_I1, LV_COLOR_FORMAT_I2, LV_COLOR_FORMAT_I4, LV_COLOR_FORMAT_I8}) {
        lv_draw_buf_t* b = lv_draw_buf_create(8, 1, cf, 0);
        lv_draw_buf_set_palette(b, 0, {0, 0, 0, 255});
        lv_draw_buf_set_palette(b, 1, {0, 0, 255, 255});
        // Red 250 is 5 away from entry 1 and 250 away from black, so index 1 is stored and 255,
        // not 250, reads back.
        lv_draw_buf_set_pixel(b, 0, 0, {0, 0, 250, 255}); /* nearest entry: red */
        lv_color32_t r = lv_draw_buf_get_pixel(b, 0, 0);
        EXPECT_EQ(r.red, 255) << cf;
        EXPECT_EQ(lv_draw_buf_get_pixel(b, 1, 0).red, 0) << cf;
        uint8_t bpp = lv_color_format_get_bpp(cf);
        // Pixel data starts right after the palette. Index 1 in the leftmost pixel gives 0x80 for
        // I1, 0x40 for I2, 0x10 for I4 and 1 for I8; pixel 1 adds nothing, as its index is 0.
        EXPECT_EQ(b->data[lv_color_format_get_palette_size(cf)], bpp == 8 ? 1 : 1 << (8 - bpp)) << cf;
        lv_draw_buf_destroy(b);
    }
}

TEST(DrawBuf, PremultipliedPixelsReadBackStraight) {
    lv_draw_buf_t* b = lv_draw_buf_create(1, 1, LV_COLOR_FORMAT_ARGB8888, 0);
    // The flag must be set before the write, because it decides how the colour is stored.
    b->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
    lv_draw_buf_set_pixel(b, 0, 0, {200, 100, 50, 128});
    // Blue is the first byte and is stored scaled by alpha: 200 * 128 / 255 = 100. Undoing that
    // gives about 199, hence the tolerance of 2 below.
    EXPECT_EQ(b->data[0], 100);
    lv_color32_t r = lv_draw_buf_get_pixel(b, 0, 0);
    EXPECT_NEAR(r.blue, 200, 2);
    EXPECT_NEAR(r.green, 100, 2);
    EXPECT_EQ(r.alpha, 128);
    lv_draw_buf_destroy(b);
}

TEST(DrawBuf, OutsideTheBufferNothingIsWritten) {
    lv_draw_buf_t* b = lv_draw_buf_create(2, 2, LV_COLOR_FORMAT_L8, 0);
    // In a two-pixel row, x = 2 would land on the first pixel of the next row if it were not
    // refused, which the loop over all four bytes would show.
    lv_draw_buf_set_pixel(b, 2, 0, {255, 255, 255, 255});
    lv_draw_buf_set_pixel(b, -1, 0, {255, 255, 255, 255});
    for(uint32_t i = 0; i < 4; i++) EXPECT_EQ(b->data[i], 0);
    EXPECT_EQ(lv_draw_buf_get_pixel(b, 5, 5).alpha, 0);
    lv_draw_buf_destroy(b);
}
