// The driver's tables and encodings, byte for byte: gamma at the ends of its range, the transfer
// order of the pixels, the all-black frame, a word's wire bytes, the configuration writes and the
// sequence built from the registers' fields, and a brightness change that waits for the next frame.

#include "front_display_led_private.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The lookup tables for one brightness, from the driver's own builders. The encoder takes index
// and words; gamma is kept for checking the 16-bit levels themselves.
struct Tables {
    std::array<uint16_t, 256> gamma{};
    std::array<uint32_t, 256> words{};
    std::array<uint16_t, kFrontDisplayPositions> index{};
    explicit Tables(uint8_t brightness) {
        front_display_driver_build_gamma_lut(gamma.data(), words.data(), brightness);
        front_display_driver_build_index_lut(index.data());
    }
};

TEST(FrontDisplayEncode, GammaAtTheEndsOfTheBrightnessRange) {
    // Brightness scales the top level: 50 gives 65535 * 50 / 100 = 32767 after truncation, and 150
    // is held at 100. Byte 128 comes to about 0.14 of the top level.
    const struct {
        uint8_t brightness;
        uint16_t at_128;
        uint16_t at_255;
    } cases[] = {
        {0, 0, 0},
        {100, static_cast<uint16_t>(65535.0f * std::pow(128.0f / 255.0f, 1.0f / 0.35f)), 0xFFFF},
        {150, static_cast<uint16_t>(65535.0f * std::pow(128.0f / 255.0f, 1.0f / 0.35f)), 0xFFFF},
        {50, static_cast<uint16_t>(32767.0f * std::pow(128.0f / 255.0f, 1.0f / 0.35f)), 32767},
    };
    for (const auto& c : cases) {
        const Tables t(c.brightness);
        EXPECT_EQ(t.gamma[0], 0) << int(c.brightness);
        EXPECT_EQ(t.gamma[128], c.at_128) << int(c.brightness);
        EXPECT_EQ(t.gamma[255], c.at_255) << int(c.brightness);
        // Equal neighbours pass, as the flat table of brightness 0 needs.
        EXPECT_TRUE(std::is_sorted(t.gamma.begin(), t.gamma.end()));
    }
    Bytes frame(FRONT_DISPLAY_FRAME_SIZE, 0xFF);
    Bytes out(FRONT_DISPLAY_SPI_BUF_SIZE);
    // At brightness 0 a white frame must give the same wire bytes as a black one: zero data, with
    // only the latches left.
    const Tables dark(0);
    front_display_driver_encode(frame.data(), dark.index.data(), dark.words.data(), out.data());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], (i % 36 == 35) ? 0x02 : 0x00) << "byte " << i << " at brightness 0";
    }
}

// A position is column * 48 + row step * 3 + block. The blocks start at x 48, 24 and 0, and the 16
// row steps visit rows 15 to 8, then 0 to 7. Position 45 is column 0, step 15, block 0, so x 48, y
// 7.
TEST(FrontDisplayEncode, PositionsRunDownTheRowsThenUpAcrossTheThreeColumnBlocks) {
    const Tables t(100);
    const struct {
        uint32_t position;
        uint32_t x;
        uint32_t y;
    } cases[] = {
        {0, 48, 15}, {1, 24, 15}, {2, 0, 15}, {3, 48, 14}, {21, 48, 8}, {24, 48, 0}, {45, 48, 7},
        {48, 49, 15}, {1151, 23, 7}, {1150, 47, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.index[c.position], c.y * 72 + c.x) << "position " << c.position;
    }
    // The cases only sample the order; this shows that no pixel is left out.
    std::vector<bool> seen(kFrontDisplayPixels);
    for (uint16_t pixel : t.index) {
        seen[pixel] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kFrontDisplayPixels));
}

TEST(FrontDisplayEncode, FramesBecomeWordsWithADataLatchPerGroup) {
    const Tables t(100);
    Bytes frame(FRONT_DISPLAY_FRAME_SIZE, 0);
    // The 0xEE filling exposes a byte that the encoder leaves unwritten.
    Bytes out(FRONT_DISPLAY_SPI_BUF_SIZE, 0xEE);
    front_display_driver_encode(frame.data(), t.index.data(), t.words.data(), out.data());
    // A group is 3 pixels of 3 words of 4 bytes, 36 bytes in all; 0x02 in the last one is the
    // latch on the final clock cycle.
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], (i % 36 == 35) ? 0x02 : 0x00) << "byte " << i << " of the black frame";
    }
    // The top-left pixel is position 26: the third pixel of group 8 (row 0 comes after rows 15
    // down to 8), blue first.
    frame[0] = 255;
    frame[1] = 0;
    frame[2] = 255;
    front_display_driver_encode(frame.data(), t.index.data(), t.words.data(), out.data());
    // Group 8 starts at byte 288 and its third pixel 24 bytes later. Level 0xFFFF is 0x55 in each
    // byte, and the latch turns the last of them into 0x57.
    EXPECT_EQ(Bytes(out.begin() + 8 * 36 + 24, out.begin() + 9 * 36),
        (Bytes{0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0, 0x55, 0x55, 0x55, 0x57}));
}

// Each data bit takes two wire bits, latch above data, highest data bit first, so a word fills 4
// bytes. The le argument counts the cycles at the word's end with the latch high: 0x1730 ends in
// four zero bits, which le 4 turns into 10 10 10 10, or 0xAA.
TEST(FrontDisplayEncode, WordsSpreadOverTheDataLineWithTheLatchAtTheirEnd) {
    const struct {
        uint16_t data;
        uint32_t le;
        Bytes bytes;
    } cases[] = {
        {0x0000, 0, {0x00, 0x00, 0x00, 0x00}},
        {0x8421, 0, {0x40, 0x10, 0x04, 0x01}},
        {0xFFFF, 1, {0x55, 0x55, 0x55, 0x57}},
        {0x0000, 3, {0x00, 0x00, 0x00, 0x2A}},
        {0x0000, 14, {0x0A, 0xAA, 0xAA, 0xAA}},
        {0x1730, 4, {0x01, 0x15, 0x05, 0xAA}},
    };
    for (const auto& c : cases) {
        Bytes out(4);
        front_display_driver_put_word(out.data(), c.data, c.le);
        EXPECT_EQ(out, c.bytes) << std::hex << c.data << " le " << c.le;
    }
    // The Vsync byte: LE over three cycles of four, nothing on the data line.
    EXPECT_EQ(kFrontDisplayVsyncByte, 0xA8);
}

TEST(FrontDisplayEncode, RegisterWritesCarryBlueGreenRedAndTheCommandAtTheEnd) {
    Bytes out(kFrontDisplayRegisterWriteBytes);
    front_display_driver_build_register_write(out.data(), LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    Bytes expected;
    const auto word = [&expected](uint16_t data, uint32_t le) {
        Bytes w(4);
        front_display_driver_put_word(w.data(), data, le);
        expected.insert(expected.end(), w.begin(), w.end());
    };
    // A lead word without data comes first, then the same three words for each group. The values
    // are passed red, green, blue but sent in reverse, and only the very last word carries the
    // command.
    word(0, LedDriverCmdPreactive);
    for (int group = 0; group < 3; ++group) {
        word(0x5FFF, 0);
        word(0x73FF, 0);
        word(0x7FFF, group == 2 ? LedDriverCmdWriteCfg2 : 0);
    }
    EXPECT_EQ(out, expected);
    // A command wider than a word reaches back into the one before.
    front_display_driver_build_register_write(out.data(), static_cast<LedDriverCommand>(20), 0, 0, 0);
    // 20 cycles are 5 bytes of 0xAA: the whole last word and the final byte of the one before it,
    // bytes 35 to 39 of the write.
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), (Bytes{0x00, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST(FrontDisplayEncode, TheConfigurationSequenceKeepsItsWireBytes) {
    const struct {
        LedDriverCommand command;
        uint16_t red, green, blue;
    } expected[] = {
        {LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
        {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
        {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
        {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
        {LedDriverCmdEnOp, 0, 0, 0},
    };
    const LedDriverRegisterWrite* configuration = front_display_driver_configuration();
    for (uint32_t i = 0; i < kLedDriverConfigurationWrites; ++i) {
        const auto& e = expected[i];
        Bytes want(kFrontDisplayRegisterWriteBytes);
        // Both sides go through the same builder, so this checks the order and values of the
        // writes; their wire layout has its own test.
        front_display_driver_build_register_write(want.data(), e.command, e.red, e.green, e.blue);
        const LedDriverRegisterWrite& write = configuration[i];
        Bytes sent(kFrontDisplayRegisterWriteBytes);
        front_display_driver_build_register_write(sent.data(), write.command, write.value0, write.value1, write.value2);
        EXPECT_EQ(sent, want) << "write " << i;
    }
}

TEST(FrontDisplayEncode, ABrightnessChangeWaitsForTheNextEncodedFrame) {
    // This test works on the driver's global tables, and no driver init runs here, so the index
    // table must be filled before encoding.
    front_display_driver_build_index_lut(led_driver.index_lut);
    front_display_driver_set_brightness(100);
    // A level of 0x80 moves with the brightness; 0 would encode alike at 100 and 20.
    Bytes frame(FRONT_DISPLAY_FRAME_SIZE, 0x80);
    front_display_driver_encode(frame.data(), led_driver.index_lut, led_driver.word_lut, led_driver.spi_buf);
    const Bytes before(led_driver.spi_buf, led_driver.spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_driver_set_brightness(20);
    EXPECT_EQ(Bytes(led_driver.spi_buf, led_driver.spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE), before);
    front_display_driver_encode(frame.data(), led_driver.index_lut, led_driver.word_lut, led_driver.spi_buf);
    EXPECT_NE(Bytes(led_driver.spi_buf, led_driver.spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE), before);
}

} // namespace
