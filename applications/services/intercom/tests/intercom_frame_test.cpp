// The frame on the wire, against values worked out here bit by bit from the check's definition
// (polynomial x^16 + x^2 + x + 1, initial 0, MSB first, no reflection, no final XOR).

#include "intercom_private.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes one message bit per step and applies 0x0007, the polynomial without its x^16 term, when
// that bit differs from the one about to leave the top. For the bytes 01 00 00, the last bit of
// the first byte makes the register 0x0007; thirteen shifts bring it to 0xE000, and the last
// three, each with the top bit set, give 0xC007, 0x8009 and 0x0015, the golden value for channel 1
// with no payload.
uint16_t reference_crc(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0;
    for (uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((byte >> bit) & 1) != 0;
            // The top bit has to be read before the shift, which drops it.
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (in != top) {
                crc ^= 0x0007;
            }
        }
    }
    return crc;
}

IntercomFrame frame_of(uint8_t channel, const std::vector<uint8_t>& payload) {
    IntercomFrame frame;
    // The junk fill makes a field that intercom_build_frame leaves unwritten show up, where zeroed
    // memory could hide it.
    std::memset(&frame, 0xA5, sizeof frame);
    intercom_build_frame(&frame, channel, payload.data(), payload.size());
    return frame;
}

TEST(IntercomFrame, ChecksMatchGoldenFramesAndAnIndependentBitwiseComputation) {
    struct Case {
        const char* name;
        uint8_t channel;
        std::vector<uint8_t> payload;
        uint16_t golden; // 0 where only the bitwise reference is known
        // A separate flag is needed because 0x0000 is itself the golden value for channel 0 with
        // no payload.
        bool has_golden;
    };
    std::vector<uint8_t> full(INTERCOM_FRAME_DATA_SIZE);
    for (size_t i = 0; i < full.size(); ++i) {
        full[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const Case cases[] = {
        {"channel 1, empty", 1, {}, 0x0015, true},
        {"channel 0, empty", 0, {}, 0x0000, true},
        {"heartbeat meta frame", 11, {0x01, 0x00}, 0x2EE5, true},
        {"channel ready for Ble", 11, {0x00, 0x05}, 0, false},
        {"text on the shell channel", 4, {'h', 'e', 'l', 'l', 'o'}, 0, false},
        {"a full frame", 2, full, 0, false},
    };
    for (const Case& c : cases) {
        const IntercomFrame frame = frame_of(c.channel, c.payload);
        // Sized once and filled in place: GCC 12 warns falsely about an insert into the short
        // vector (-Warray-bounds).
        std::vector<uint8_t> counted(3 + c.payload.size());
        // The check covers the three header bytes and the payload, not the padding. Only the full
        // frame needs the high size byte: 1019 is 0x03FB, so FB goes in first, then 03.
        counted[0] = c.channel;
        counted[1] = static_cast<uint8_t>(c.payload.size());
        counted[2] = static_cast<uint8_t>(c.payload.size() >> 8);
        std::copy(c.payload.begin(), c.payload.end(), counted.begin() + 3);
        EXPECT_EQ(frame.check, reference_crc(counted)) << c.name;
        if (c.has_golden) {
            EXPECT_EQ(frame.check, c.golden) << c.name;
        }
        // Raw bytes pin the layout as well as the value: one channel byte, two size bytes and 1019
        // data bytes put the check at offset 1022. A check of 0x2EE5 has to appear there as E5,
        // then 2E.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
        EXPECT_EQ(bytes[1022], frame.check & 0xFF) << c.name << ": little-endian on the wire";
        EXPECT_EQ(bytes[1023], frame.check >> 8) << c.name;
        EXPECT_TRUE(intercom_frame_is_valid(&frame)) << c.name;
    }
}

TEST(IntercomFrame, BuildingTakesAtMostOneFrameAndZeroesWhatFollowsThePayload) {
    std::vector<uint8_t> big(3000, 0x5A);
    IntercomFrame frame;
    std::memset(&frame, 0xEE, sizeof frame);
    EXPECT_EQ(intercom_build_frame(&frame, 3, big.data(), big.size()), 1019u);
    EXPECT_EQ(frame.data_size, 1019u);
    const uint8_t two[] = {1, 2};
    // The frame is reused without clearing, so data still holds 0x5A from the first build and each
    // byte from index 2 on must be zeroed by the second.
    EXPECT_EQ(intercom_build_frame(&frame, 3, two, sizeof two), 2u);
    for (size_t i = 2; i < INTERCOM_FRAME_DATA_SIZE; ++i) {
        ASSERT_EQ(frame.data[i], 0) << "byte " << i << " left from the earlier frame";
    }
}

TEST(IntercomFrame, ValidityLooksAtSizeAndCheckButNotAtThePadding) {
    IntercomFrame frame = frame_of(5, {1, 2, 3});
    IntercomFrame padded = frame;
    // Index 500 lies far past the three payload bytes, so neither the checksum nor the validity
    // may depend on it.
    padded.data[500] = 0x77;
    EXPECT_EQ(intercom_frame_get_checksum(&padded), frame.check);
    EXPECT_TRUE(intercom_frame_is_valid(&padded));

    IntercomFrame empty = frame_of(0, {});
    EXPECT_TRUE(intercom_frame_is_valid(&empty)) << "an empty payload is a frame";

    IntercomFrame bad_check = frame;
    bad_check.check ^= 1;
    EXPECT_FALSE(intercom_frame_is_valid(&bad_check));

    for (uint16_t size : {uint16_t{1020}, uint16_t{1021}, uint16_t{0xFFFF}}) {
        IntercomFrame oversize = frame;
        oversize.data_size = size;
        // Recomputed after the size changes, so that a stale check cannot be the reason for the
        // refusal. 1020 is the first size past the 1019 data bytes.
        oversize.check = intercom_frame_get_checksum(&oversize);
        EXPECT_FALSE(intercom_frame_is_valid(&oversize)) << size << " even with a matching check";
    }
}

TEST(IntercomFrame, TheDumpShowsPayloadOnlyWithDebugAndNeverForSecretChannels) {
    struct Case {
        uint8_t channel;
        bool debug;
        bool payload_shown;
    };
    const Case cases[] = {
        {IntercomChannelIdWifiControl, false, false},
        {IntercomChannelIdWifiControl, true, true},
        {IntercomChannelIdCryptoBackup, true, false},
        {IntercomChannelIdTlsCrypto, true, false},
    };
    for (const Case& c : cases) {
        IntercomFrame frame = frame_of(c.channel, {0xAB, 0xCD});
        // A fixed value makes the expected line constant and shows that the dump prints the stored
        // check, not a computed one.
        frame.check = 0x1234;
        static char text[4096];
        // The returned length bounds the string, so the dump is not read up to a terminator.
        const std::string dump(text, intercom_format_frame_dump(&frame, c.debug, text, sizeof text));
        const std::string header = "chan : " + std::to_string(c.channel) + "\r\nsize : 2\r\n";
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(dump.rfind(header, 0), 0u) << dump;
        EXPECT_NE(dump.find("check: 0x1234\r\n"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("AB CD ") != std::string::npos, c.payload_shown) << int(c.channel) << " " << c.debug;
        if (c.payload_shown) {
            // The payload is just AB CD, so zeros on both sides of a break come from the padding:
            // the dump runs past the payload size.
            EXPECT_NE(dump.find("00 \r\n00 "), std::string::npos) << "a line break every 32 bytes";
        }
    }
}

std::string alternating(size_t samples) {
    std::string s;
    // Samples are added in pairs, so an odd count comes out one longer.
    while (s.size() < samples) {
        s += "LH";
    }
    return s;
}

// Detection comes when the counter reaches 10. Eight lows, a high and three lows count 8, 7, 8, 9,
// 10, which detects at index 11. Five leading highs leave the counter at 0, so ten lows detect at
// index 14; a counter that had sunk to -5 would not get there within the string.
TEST(IntercomPresence, TheCounterClimbsOnLowSamplesAndFallsByOneOnHighOnes) {
    struct Case {
        const char* name;
        std::string samples; // 'L' CTS low (present), 'H' high
        int detected_at;     // index of the detecting sample, -1 for none
    };
    const Case cases[] = {
        {"ten lows", "LLLLLLLLLL", 9},
        {"alternating never gets there", alternating(200), -1},
        {"one high after eight lows costs one", "LLLLLLLLHLLL", 11},
        {"highs never go below zero", "HHHHHLLLLLLLLLL", 14},
    };
    for (const Case& c : cases) {
        int counter = 0;
        int detected_at = -1;
        // Stops at the first detection, so detected_at is the earliest index; the counter lives
        // here and is handed back in at each step.
        for (size_t i = 0; i < c.samples.size() && detected_at < 0; ++i) {
            bool detected = false;
            counter = intercom_presence_step(counter, c.samples[i] == 'L', &detected);
            if (detected) {
                detected_at = static_cast<int>(i);
            }
        }
        EXPECT_EQ(detected_at, c.detected_at) << c.name;
    }
}

} // namespace
