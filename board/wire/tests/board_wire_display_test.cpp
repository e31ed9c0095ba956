// The front display's kinds byte by byte, their fields back, and what the parser refuses.

#include "wire_test_support.h"
#include "board_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using wire_test::Bytes;
using wire_test::parse_whole;

// Pins the display kinds to exact bytes and checks that both encoders and parser refuse bad input.
// The first test encodes each kind, compares the bytes, parses them and decodes the fields again,
// reusing one buffer and copying each result out before the next encode. The second feeds handmade
// envelopes to the parser, then drives the encoders past their size, flag and capacity limits.
TEST(BoardWireDisplay, LayoutsAndFields) {
    std::array<uint8_t, 64> buffer{};
    const uint8_t vsync[] = {0xA8, 0x01};
    Bytes bytes(buffer.begin(),
        buffer.begin() + board_wire_encode_dual_spi_data(buffer.data(), buffer.size(), BOARD_WIRE_DUAL_SPI_FLAG_END, vsync, 2));
    // Kind 0x41, unit 0, length 3 for one flag byte and two data bytes, then the flag and the data
    // unchanged.
    EXPECT_EQ(bytes, (Bytes{0x41, 0x00, 0x03, 0x00, 0x01, 0xA8, 0x01}));
    BoardWireEnvelope e = parse_whole(bytes);
    BoardWireDualSpiData data{};
    ASSERT_TRUE(board_wire_decode_dual_spi_data(&e, &data));
    EXPECT_EQ(data.flags, BOARD_WIRE_DUAL_SPI_FLAG_END);
    EXPECT_EQ(Bytes(data.data, data.data + data.size), Bytes(vsync, vsync + 2));

    BoardWireScanState state{};
    state.flags = BOARD_WIRE_SCAN_TIMER | BOARD_WIRE_SCAN_FEED;
    for (uint8_t i = 0; i < BOARD_WIRE_SCAN_TABLE_SIZE; ++i) {
        // Rising values make a shifted or truncated table show up in the comparisons below.
        state.table[i] = static_cast<uint8_t>(0x20 + i);
    }
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_scan_state(buffer.data(), buffer.size(), &state));
    // 4 header bytes, then 28 of payload: the flags, 3 padding bytes and 24 table entries.
    ASSERT_EQ(bytes.size(), 4u + 28u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9), (Bytes{0x42, 0x00, 28, 0x00, 0x09, 0, 0, 0, 0x20}));
    // The last table entry has index 23, which proves the table reaches the end of the envelope.
    EXPECT_EQ(bytes.back(), 0x20 + 23);
    e = parse_whole(bytes);
    BoardWireScanState back{};
    ASSERT_TRUE(board_wire_decode_scan_state(&e, &back));
    EXPECT_EQ(back.flags, state.flags);
    EXPECT_EQ(Bytes(back.table, back.table + 24), Bytes(state.table, state.table + 24));
    // The envelope now holds a scan state, so the decoder for another kind must turn it down.
    EXPECT_FALSE(board_wire_decode_dual_spi_data(&e, &data));
    EXPECT_STREQ(board_wire_kind_name(0x42), "ScanState");

    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_dual_spi_repeat(buffer.data(), buffer.size(), 13824));
    // 13824 is 0x3600, which gives 00 36 00 00 in little-endian order.
    EXPECT_EQ(bytes, (Bytes{0x43, 0x00, 0x04, 0x00, 0x00, 0x36, 0x00, 0x00}));
    e = parse_whole(bytes);
    uint32_t size = 0;
    ASSERT_TRUE(board_wire_decode_dual_spi_repeat(&e, &size));
    EXPECT_EQ(size, 13824u);
    EXPECT_FALSE(board_wire_decode_dual_spi_data(&e, &data));
    EXPECT_STREQ(board_wire_kind_name(0x43), "DualSpiRepeat");
}

TEST(BoardWireDisplay, RefusedEnvelopes) {
    // An all-zero payload is a valid scan state, so each variant below fails only for the one byte
    // it changes.
    Bytes scan(4 + 28, 0);
    scan[0] = 0x42;
    scan[2] = 28;
    Bytes scan_flag = scan;
    // Index 4 is the first payload byte, the flags; 0x10 is outside the known bits.
    scan_flag[4] = 0x10;
    Bytes scan_padding = scan;
    // Index 6 is payload byte 2, in the padding between flags and table.
    scan_padding[6] = 1;
    // The short scan state consists of a header alone, so it also shows that a bad length is
    // reported before the payload arrives.
    const struct {
        const char* name;
        Bytes bytes;
        BoardWireParseResult result;
    } cases[] = {
        {"dual data without bytes", {0x41, 0x00, 0x01, 0x00, 0x01}, BoardWireParseBadLength},
        {"dual data with an unknown flag", {0x41, 0x00, 0x02, 0x00, 0x02, 0xA8}, BoardWireParseBadField},
        {"dual data on unit 1", {0x41, 0x01, 0x02, 0x00, 0x00, 0xA8}, BoardWireParseBadUnit},
        {"scan state one byte short", {0x42, 0x00, 27, 0x00}, BoardWireParseBadLength},
        {"scan state with an unknown flag", scan_flag, BoardWireParseBadField},
        {"scan state with padding set", scan_padding, BoardWireParseBadField},
        {"repeat of nothing", {0x43, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, BoardWireParseBadField},
        {"repeat with a short size", {0x43, 0x00, 0x02, 0x00, 0x00, 0x36}, BoardWireParseBadLength},
        {"repeat on unit 1", {0x43, 0x01, 0x04, 0x00, 0x00, 0x36, 0x00, 0x00}, BoardWireParseBadUnit},
    };
    for (const auto& c : cases) {
        BoardWireEnvelope envelope{};
        size_t consumed = 0;
        EXPECT_EQ(board_wire_parse(c.bytes.data(), c.bytes.size(), &envelope, &consumed), c.result) << c.name;
    }

    std::array<uint8_t, 16> small{};
    // One byte more than the largest data size.
    const Bytes many(BOARD_WIRE_DUAL_SPI_MAX_BYTES + 1, 0);
    std::vector<uint8_t> big(BOARD_WIRE_MAX_ENVELOPE + 8);
    // The buffer has room to spare, so it is the data limit that refuses this call.
    EXPECT_EQ(board_wire_encode_dual_spi_data(big.data(), big.size(), 0, many.data(), many.size()), 0u);
    // One byte less is accepted and fills the largest envelope exactly.
    EXPECT_EQ(board_wire_encode_dual_spi_data(big.data(), big.size(), 0, many.data(), many.size() - 1),
        BOARD_WIRE_MAX_ENVELOPE);
    // Flag value 2 passes the argument checks and is refused by the parser's field rule.
    EXPECT_EQ(board_wire_encode_dual_spi_data(big.data(), big.size(), 2, many.data(), 1), 0u);
    const BoardWireScanState state{};
    // A scan state needs 32 bytes and only 16 are offered.
    EXPECT_EQ(board_wire_encode_scan_state(small.data(), small.size(), &state), 0u);
    EXPECT_EQ(board_wire_encode_dual_spi_repeat(small.data(), small.size(), 0), 0u);
    // The repeat takes 4 + 4 = 8 bytes, so a capacity of 7 is just too small.
    EXPECT_EQ(board_wire_encode_dual_spi_repeat(small.data(), 7, 1), 0u);
}

} // namespace
