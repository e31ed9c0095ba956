// The USB kinds byte by byte, their fields back, and what the parser refuses.

#include "wire_test_support.h"
#include "board_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using wire_test::Bytes;
using wire_test::parse_whole;

// Each kind is encoded, compared with its exact bytes or decoded back, and most go through both.
// The one buffer is overwritten each time, so the bytes are copied out before parsing.
TEST(BoardWireUsb, LayoutsAndFields) {
    std::array<uint8_t, 64> buffer{};
    Bytes bytes(buffer.begin(), buffer.begin() + board_wire_encode_usb_connect(buffer.data(), buffer.size(), true));
    EXPECT_EQ(bytes, (Bytes{0x90, 0x00, 0x02, 0x00, 0x01, 0x00}));
    bool connected = false;
    BoardWireEnvelope e = parse_whole(bytes);
    ASSERT_TRUE(board_wire_decode_usb_connect(&e, &connected));
    EXPECT_TRUE(connected);

    // Event and speed take one byte each, in that order: suspend is 2 and high speed is 1.
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_usb_bus(buffer.data(), buffer.size(), BoardWireUsbSuspend,
                                                                            BoardWireUsbHighSpeed));
    EXPECT_EQ(bytes, (Bytes{0x91, 0x00, 0x02, 0x00, 0x02, 0x01}));
    // 9 is not a valid event or speed, so a value the decoder failed to write would be caught.
    uint8_t event = 9, speed = 9;
    e = parse_whole(bytes);
    ASSERT_TRUE(board_wire_decode_usb_bus(&e, &event, &speed));
    EXPECT_EQ(event, BoardWireUsbSuspend);
    EXPECT_EQ(speed, BoardWireUsbHighSpeed);

    // GET_DESCRIPTOR(device, 18): no data travels with an IN request.
    BoardWireUsbSetup setup{0x1234, {0x80, 6, 0, 1, 0, 0, 18, 0}, nullptr, 0};
    // The length 0x0a is two tag bytes plus the eight setup bytes. The 18 inside the setup is what
    // the host asks to receive, so it adds nothing to this payload.
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_usb_setup(buffer.data(), buffer.size(), &setup));
    EXPECT_EQ(bytes, (Bytes{0x92, 0x00, 0x0a, 0x00, 0x34, 0x12, 0x80, 6, 0, 1, 0, 0, 18, 0}));
    BoardWireUsbSetup back{};
    e = parse_whole(bytes);
    ASSERT_TRUE(board_wire_decode_usb_setup(&e, &back));
    EXPECT_EQ(back.tag, 0x1234);
    EXPECT_EQ(back.setup[1], 6);
    EXPECT_EQ(back.size, 0u);

    const uint8_t data[] = {1, 2, 3};
    // The top bit of 0x21 is clear, which makes this an OUT request. Its data travels along, and
    // the size must equal wLength, here the bytes 3, 0.
    setup = {7, {0x21, 0x20, 0, 0, 0, 0, 3, 0}, data, sizeof data};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_usb_setup(buffer.data(), buffer.size(), &setup));
    e = parse_whole(bytes);
    ASSERT_TRUE(board_wire_decode_usb_setup(&e, &back));
    EXPECT_EQ(Bytes(back.data, back.data + back.size), Bytes(data, data + 3));

    const BoardWireUsbReply reply{7, false, data, sizeof data};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_usb_reply(buffer.data(), buffer.size(), &reply));
    // Tag, stall status and a zero byte take four bytes, and three data bytes bring the length to
    // 7.
    EXPECT_EQ(bytes, (Bytes{0x93, 0x00, 0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 1, 2, 3}));
    BoardWireUsbReply reply_back{};
    e = parse_whole(bytes);
    ASSERT_TRUE(board_wire_decode_usb_reply(&e, &reply_back));
    EXPECT_FALSE(reply_back.stall);
    EXPECT_EQ(reply_back.size, 3u);
    // The envelope now holds a reply, so the setup decoder has to refuse it by kind.
    EXPECT_FALSE(board_wire_decode_usb_setup(&e, &back));
    EXPECT_STREQ(board_wire_kind_name(0x92), "UsbSetup");
}

TEST(BoardWireUsb, RefusedEnvelopes) {
    // The short setup row declares 9 bytes and supplies them all, so it is a wrong length and not
    // an incomplete envelope: two tag bytes leave seven of the eight setup bytes. In the OUT row
    // wLength is 2 but one data byte follows. The IN row is refused for carrying data at all,
    // although its wLength of 1 matches, and a stall may not carry any either.
    const struct {
        const char* name;
        Bytes bytes;
        BoardWireParseResult result;
    } cases[] = {
        {"connect 2", {0x90, 0x00, 0x02, 0x00, 0x02, 0x00}, BoardWireParseBadField},
        {"bus event 5", {0x91, 0x00, 0x02, 0x00, 0x05, 0x00}, BoardWireParseBadField},
        {"bus speed 2", {0x91, 0x00, 0x02, 0x00, 0x00, 0x02}, BoardWireParseBadField},
        {"bus on unit 1", {0x91, 0x01, 0x02, 0x00, 0x00, 0x00}, BoardWireParseBadUnit},
        {"setup cut short", {0x92, 0x00, 0x09, 0x00, 0, 0, 0x80, 6, 0, 1, 0, 0, 18}, BoardWireParseBadLength},
        {"data with an IN request", {0x92, 0x00, 0x0b, 0x00, 0, 0, 0x80, 6, 0, 1, 0, 0, 1, 0, 9}, BoardWireParseBadField},
        {"OUT data short of wLength", {0x92, 0x00, 0x0b, 0x00, 0, 0, 0x21, 0x20, 0, 0, 0, 0, 2, 0, 9}, BoardWireParseBadField},
        {"stall with data", {0x93, 0x00, 0x05, 0x00, 0, 0, 1, 0, 9}, BoardWireParseBadField},
        {"reply status 2", {0x93, 0x00, 0x04, 0x00, 0, 0, 2, 0}, BoardWireParseBadField},
    };
    for (const auto& c : cases) {
        BoardWireEnvelope e{};
        size_t consumed = 0;
        // The row name is added to the failure text because the loop goes on after a mismatch.
        EXPECT_EQ(board_wire_parse(c.bytes.data(), c.bytes.size(), &e, &consumed), c.result) << c.name;
    }
}

} // namespace
