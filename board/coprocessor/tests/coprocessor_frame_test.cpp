// The co-processor's own frame codec against the link's golden checks.

#include "coprocessor_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace coprocessor;

TEST(CoprocessorFrame, GoldenChecksAndTheirPlaceOnTheWire) {
    struct Case {
        const char* name;
        uint8_t channel;
        std::vector<uint8_t> payload;
        uint16_t check;
    };
    // The check sits low byte first in the last two bytes whatever the payload's length: 0x2EE5
    // puts 0xE5 at 1022 and 0x2E at 1023.
    const Case cases[] = {
        {"channel 1, empty", 1, {}, 0x0015},
        {"channel 0, empty", 0, {}, 0x0000},
        {"heartbeat", kMetaChannel, {kMetaHeartbeat, 0}, 0x2EE5},
    };
    for (const Case& c : cases) {
        const Frame frame = encode(c.channel, c.payload);
        EXPECT_EQ(frame[1022], c.check & 0xFF) << c.name;
        EXPECT_EQ(frame[1023], c.check >> 8) << c.name;
        const Decoded decoded = decode(frame);
        EXPECT_TRUE(decoded.valid) << c.name;
        EXPECT_EQ(decoded.channel, c.channel) << c.name;
        EXPECT_EQ(decoded.size, c.payload.size()) << c.name;
    }
}

TEST(CoprocessorFrame, DecodingRefusesBadChecksAndOversizeFramesButIgnoresPadding) {
    const std::vector<uint8_t> payload = {1, 2, 3};
    Frame padded = encode(4, payload);
    // The three payload bytes sit at 3 to 5, after the channel and the two length bytes, so byte
    // 600 lies beyond what the check covers.
    padded[600] = 0x99;
    EXPECT_TRUE(decode(padded).valid) << "padding is not checked";

    Frame bad = encode(4, payload);
    bad[1023] ^= 0x80;
    EXPECT_FALSE(decode(bad).valid);

    Frame oversize = encode(4, payload);
    // The length is stored low byte first: 1020 is 0x03FC, so these bytes become 0xFC and 0x03.
    oversize[1] = 1020 & 0xFF;
    oversize[2] = 1020 >> 8;
    // The check is taken again because the header changed. It covers 3 + 1019 = 1022 bytes, which
    // ends just before the check itself.
    const uint16_t check = crc16(std::span(oversize).first(3 + kPayloadMax));
    oversize[1022] = static_cast<uint8_t>(check);
    oversize[1023] = static_cast<uint8_t>(check >> 8);
    EXPECT_FALSE(decode(oversize).valid) << "1020 bytes never fit";

    // An overlong payload is cut by encode, not refused.
    const std::vector<uint8_t> too_long(3000, 7);
    EXPECT_EQ(decode(encode(2, too_long)).size, kPayloadMax) << "a frame carries at most 1019 bytes";
}

} // namespace
