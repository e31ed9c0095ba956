// The Power Delivery kinds byte by byte, their fields back, and what the parser refuses.

#include "wire_test_support.h"
#include "board_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using wire_test::Bytes;
using wire_test::parse_whole;

// An encoder returns the number of bytes it wrote, or 0 when it refuses. Copying that many bytes
// out of the buffer gives the envelope, and a refusal gives an empty vector that fails the
// comparison with the expected bytes.
TEST(BoardWirePd, LayoutsAndFields) {
    std::array<uint8_t, 64> buffer{};
    Bytes bytes(buffer.begin(), buffer.begin() + board_wire_encode_pd_cc(buffer.data(), buffer.size(), 0, 3));
    EXPECT_EQ(bytes, (Bytes{0x70, 0x00, 0x02, 0x00, 0x00, 0x03}));
    // Both start at 9, outside the CC levels 0 to 3, so an output the decoder left unwritten would
    // fail the checks below.
    uint8_t cc1 = 9;
    uint8_t cc2 = 9;
    BoardWireEnvelope e = parse_whole(bytes);
    ASSERT_TRUE(board_wire_decode_pd_cc(&e, &cc1, &cc2));
    EXPECT_EQ(cc1, 0);
    EXPECT_EQ(cc2, 3);

    const uint8_t accept[] = {0xA3, 0x01};
    // On the wire the ordered set and the flags take one byte each ahead of the message, so two
    // message bytes make a payload length of 4.
    const BoardWirePdMessage message = {0, BOARD_WIRE_PD_FLAG_DAMAGED, accept, sizeof accept};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_pd_message(buffer.data(), buffer.size(), &message));
    EXPECT_EQ(bytes, (Bytes{0x71, 0x00, 0x04, 0x00, 0x00, 0x01, 0xA3, 0x01}));
    e = parse_whole(bytes);
    BoardWirePdMessage back{};
    ASSERT_TRUE(board_wire_decode_pd_message(&e, &back));
    EXPECT_EQ(back.flags, BOARD_WIRE_PD_FLAG_DAMAGED);
    EXPECT_EQ(Bytes(back.data, back.data + back.size), Bytes(accept, accept + 2));
    // The envelope still holds the 0x71 message, and a decoder must return false for a kind that
    // is not its own.
    EXPECT_FALSE(board_wire_decode_pd_cc(&e, &cc1, &cc2));

    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_pd_hard_reset(buffer.data(), buffer.size()));
    EXPECT_EQ(bytes, (Bytes{0x72, 0x00, 0x00, 0x00}));
    // A hard reset is a bare header with nothing to decode. The expectations sit inside
    // parse_whole, so its result can be dropped.
    parse_whole(bytes);

    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_pd_receiver(buffer.data(), buffer.size(), 2));
    EXPECT_EQ(bytes, (Bytes{0x73, 0x00, 0x02, 0x00, 0x02, 0x00}));
    e = parse_whole(bytes);
    uint8_t line = 0;
    ASSERT_TRUE(board_wire_decode_pd_receiver(&e, &line));
    EXPECT_EQ(line, 2);
    EXPECT_STREQ(board_wire_kind_name(0x71), "PdMessage");
}

TEST(BoardWirePd, RefusedEnvelopes) {
    // The 33-byte row holds only a header: its length 35 is two prefix bytes plus 33. It must give
    // BadLength and not Incomplete, so the length is judged before the payload arrives.
    const struct {
        const char* name;
        Bytes bytes;
        BoardWireParseResult result;
    } cases[] = {
        {"cc level 4", {0x70, 0x00, 0x02, 0x00, 0x04, 0x00}, BoardWireParseBadField},
        {"cc on port 1", {0x70, 0x01, 0x02, 0x00, 0x00, 0x01}, BoardWireParseBadUnit},
        {"message of one byte", {0x71, 0x00, 0x03, 0x00, 0x00, 0x00, 0xA3}, BoardWireParseBadLength},
        {"message of 33 bytes", Bytes{0x71, 0x00, 35, 0x00}, BoardWireParseBadLength},
        {"unknown ordered set", {0x71, 0x00, 0x04, 0x00, 0x07, 0x00, 0xA3, 0x01}, BoardWireParseBadField},
        {"unknown flag", {0x71, 0x00, 0x04, 0x00, 0x00, 0x02, 0xA3, 0x01}, BoardWireParseBadField},
        {"hard reset with payload", {0x72, 0x00, 0x01, 0x00, 0x00}, BoardWireParseBadLength},
        {"receiver on line 3", {0x73, 0x00, 0x02, 0x00, 0x03, 0x00}, BoardWireParseBadField},
    };
    for (const auto& c : cases) {
        BoardWireEnvelope envelope{};
        size_t consumed = 0;
        EXPECT_EQ(board_wire_parse(c.bytes.data(), c.bytes.size(), &envelope, &consumed), c.result) << c.name;
    }

    std::array<uint8_t, 64> buffer{};
    // One byte over the limit. The second message below points at the same storage but passes a
    // size of exactly the limit, which must still encode.
    const Bytes long_message(BOARD_WIRE_PD_MESSAGE_MAX + 1, 0);
    const BoardWirePdMessage too_long = {0, 0, long_message.data(), long_message.size()};
    EXPECT_EQ(board_wire_encode_pd_message(buffer.data(), buffer.size(), &too_long), 0u);
    const BoardWirePdMessage largest = {0, 0, long_message.data(), BOARD_WIRE_PD_MESSAGE_MAX};
    EXPECT_EQ(board_wire_encode_pd_message(buffer.data(), buffer.size(), &largest), 4u + 2u + 32u);
    EXPECT_EQ(board_wire_encode_pd_cc(buffer.data(), buffer.size(), 4, 0), 0u);
    EXPECT_EQ(board_wire_encode_pd_receiver(buffer.data(), buffer.size(), 3), 0u);
    // Even without a payload the envelope needs its four header bytes, so a capacity of 3 is one
    // short.
    EXPECT_EQ(board_wire_encode_pd_hard_reset(buffer.data(), 3), 0u);
}

} // namespace

namespace {

TEST(BoardWireClockFault, LayoutAndRefusedFields) {
    uint8_t out[16];
    const size_t size = board_wire_encode_clock_fault(out, sizeof out, BoardWireClockLse, true);
    // The size is asserted before the comparison because std::equal walks size bytes of both
    // arrays, and expected holds only six.
    ASSERT_EQ(size, 6u);
    const uint8_t expected[] = {0x80, 0, 2, 0, 1, 1};
    EXPECT_TRUE(std::equal(out, out + size, expected));
    BoardWireEnvelope envelope{};
    size_t consumed = 0;
    ASSERT_EQ(board_wire_parse(out, size, &envelope, &consumed), BoardWireParseOk);
    uint8_t source = 9;
    bool alive = false;
    ASSERT_TRUE(board_wire_decode_clock_fault(&envelope, &source, &alive));
    EXPECT_EQ(source, BoardWireClockLse);
    EXPECT_TRUE(alive);

    // The first two arrays each break one field and keep the rest valid: source 2 with flag 0,
    // then source 0 with flag 2. The third declares one payload byte where the kind needs two.
    const uint8_t unknown_source[] = {0x80, 0, 2, 0, 2, 0};
    const uint8_t bad_flag[] = {0x80, 0, 2, 0, 0, 2};
    const uint8_t short_payload[] = {0x80, 0, 1, 0, 0};
    EXPECT_EQ(board_wire_parse(unknown_source, sizeof unknown_source, &envelope, &consumed), BoardWireParseBadField);
    EXPECT_EQ(board_wire_parse(bad_flag, sizeof bad_flag, &envelope, &consumed), BoardWireParseBadField);
    EXPECT_EQ(board_wire_parse(short_payload, sizeof short_payload, &envelope, &consumed), BoardWireParseBadLength);
    EXPECT_EQ(board_wire_encode_clock_fault(out, sizeof out, 2, false), 0u);
}

} // namespace
