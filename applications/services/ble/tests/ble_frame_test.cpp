// The checks every frame from the co-processor passes before any of its lengths or indexes is
// trusted, byte by byte.

#include "ble_private.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Sets the result flag and passes zero as the fourth argument, so a case differs from an ordinary
// frame only in the fields it names.
Bytes frame(uint8_t command, uint8_t source, uint8_t type, const Bytes& data, uint16_t service = 0) {
    return ble_frame_build(true, command, service, 0, source, type, data);
}

// Starting from an empty vector, the add writes a 4-byte record count (here 1), a 9-byte record
// header and then the value.
Bytes record_data(uint16_t index, const Bytes& value) {
    Bytes data;
    ble_service_data_add(data, index, BleIntercomFrameTypeRequest, 7, value);
    return data;
}

TEST(BleFrameTest, FramesTheReceiverRefuses) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* why;
    };
    // 19 data bytes make a 33-byte frame, so a size of 20 claims one byte more than is there.
    Bytes short_size = frame(BleCommandGetStatus, 1, 2, Bytes(19, 0));
    short_size[10] = 20; // data_size past the payload
    // The header takes 14 bytes, so 991 data bytes give 1005, one past the limit.
    Bytes oversize = frame(BleServiceCommandUpdate, 2, 1, Bytes(991, 0));
    // The source decides which command set applies: 5 is BleCommandGetStatus from source 1 but
    // unknown from source 2.
    const Case cases[] = {
        {"short header", Bytes(13, 0), "shorter than its header"},
        {"data_size past the payload", short_size, "data_size disagrees with its length"},
        {"1005 bytes", oversize, "longer than 1004 bytes"},
        {"command 0", frame(0, 1, 2, {}), "unknown system command"},
        {"command 9", frame(9, 1, 2, {}), "unknown system command"},
        {"service command 5", frame(5, 2, 1, record_data(0, {})), "unknown service command"},
        {"service command 0", frame(0, 2, 1, record_data(0, {})), "unknown service command"},
        {"source 0", frame(BleCommandInit, 0, 2, {}), "unknown source"},
        {"source 3", frame(BleCommandInit, 3, 2, {}), "unknown source"},
        {"type 0", frame(BleCommandInit, 1, 0, {}), "unknown frame type"},
        {"service_index 5", frame(BleServiceCommandUpdate, 2, 1, record_data(0, {}), 5), "unknown service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BleFrameHeader header{};
        // Starts null for each case, so a refusal that gives no reason fails the comparison below
        // and cannot pass on the previous case's text.
        const char* why = nullptr;
        EXPECT_FALSE(ble_frame_check(c.bytes, &header, &why));
        EXPECT_STREQ(why, c.why);
    }
    EXPECT_EQ(oversize.size(), 1005u);
}

TEST(BleFrameTest, FramesTheReceiverTakes) {
    const Bytes cases[] = {
        frame(BleCommandSetStatus, 1, 1, Bytes(19, 0)),
        frame(BleCommandSetDeviceName, 1, 2, {}),
        frame(BleServiceCommandUpdate, 2, 1, record_data(1, Bytes(237, 'x')), 4),
        frame(BleServiceCommandInit, 2, 2, Bytes(990, 0)), // exactly 1004 bytes
    };
    for (const Bytes& bytes : cases) {
        BleFrameHeader header{};
        const char* why = nullptr;
        EXPECT_TRUE(ble_frame_check(bytes, &header, &why)) << why;
        // The size counts the data without the header: 1004 - 14 = 990 for the largest frame.
        EXPECT_EQ(header.data_size, bytes.size() - sizeof header);
    }
}

TEST(BleFrameTest, ServiceDataMustHoldEveryRecord) {
    // 4 + 9 + 2 bytes up to the end of the first record and 9 for the second, 24 in all. The
    // second value is empty, so the last byte of the data belongs to a record header, which the
    // cut below relies on.
    Bytes two = record_data(0, {1, 2});
    ble_service_data_add(two, 2, BleIntercomFrameTypeResponse, 9, {});
    Bytes past_count = two;
    past_count[0] = 3; // a third record that is not there
    Bytes past_value = two;
    past_value.pop_back(); // the last record's header cut short
    Bytes long_value = record_data(0, {1, 2, 3});
    // Byte 6 is the low byte of the value's size, after four bytes of count and two of index.
    long_value[6] = 4; // its size says one byte more than follows
    struct Case {
        const char* name;
        Bytes data;
        bool holds;
    };
    const Case cases[] = {
        {"two records", two, true},
        {"no records", {0, 0, 0, 0}, true},
        {"no count", {0, 0}, false},
        {"count past the data", past_count, false},
        {"a record header cut short", past_value, false},
        {"a value past the data", long_value, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ble_service_data_check(c.data, nullptr), c.holds);
    }

    std::vector<std::pair<uint16_t, Bytes>> seen;
    ble_service_data_for_each(two, [&](const BleRecordView& r) {
        seen.emplace_back(r.index, Bytes(r.value.begin(), r.value.end()));
        // The two records carry different numbers, so a walk that misplaces the second header
        // shows up here even when the values match.
        EXPECT_EQ(r.seq_num, r.index == 0 ? 7u : 9u);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, Bytes>>{{0, {1, 2}}, {2, {}}}));
}

} // namespace
