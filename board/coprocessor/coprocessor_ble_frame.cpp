/*
 * Packs frames, record lists and status values into byte strings and unpacks the first two. A
 * service frame has two layers: its record list is encoded first and becomes the frame's data, and
 * reading peels them off in the opposite order. The decoders check lengths before they read, and
 * answer nothing instead of a partial result.
 */
#include "coprocessor_ble_frame.h"

#include <algorithm>

namespace coprocessor {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// The caller must have checked that `at + width` lies within `bytes`; `width` is at most 4. The
// bytes 0E 01 read with width 2 give 0x010E.
uint32_t get(std::span<const uint8_t> bytes, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return v;
}

} // namespace

std::vector<uint8_t> encode_ble_frame(const BleFrame& frame) {
    std::vector<uint8_t> out;
    out.push_back(frame.result ? 1 : 0);
    out.push_back(frame.command);
    put16(out, frame.service_index);
    put32(out, frame.num);
    out.push_back(static_cast<uint8_t>(frame.source));
    out.push_back(static_cast<uint8_t>(frame.type));
    put32(out, static_cast<uint32_t>(frame.data.size()));
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

std::optional<BleFrame> decode_ble_frame(std::span<const uint8_t> bytes) {
    // The size test comes first so that the data size at offset 10 is read only when it is there.
    // A 20-byte frame must state 6.
    if (bytes.size() < kBleHeaderSize || bytes.size() > kBleFrameMax
        || get(bytes, 10, 4) != bytes.size() - kBleHeaderSize) {
        return std::nullopt;
    }
    BleFrame frame;
    frame.result = bytes[0] != 0;
    frame.command = bytes[1];
    frame.service_index = static_cast<uint16_t>(get(bytes, 2, 2));
    frame.num = get(bytes, 4, 4);
    frame.source = static_cast<BleSource>(bytes[8]);
    frame.type = static_cast<BleType>(bytes[9]);
    frame.data.assign(bytes.begin() + kBleHeaderSize, bytes.end());
    return frame;
}

std::vector<uint8_t> encode_ble_records(const std::vector<BleRecord>& records) {
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(records.size()));
    for (const BleRecord& record : records) {
        put16(out, record.index);
        put16(out, static_cast<uint16_t>(record.value.size()));
        out.push_back(static_cast<uint8_t>(record.type));
        put32(out, record.seq);
        out.insert(out.end(), record.value.begin(), record.value.end());
    }
    return out;
}

std::optional<std::vector<BleRecord>> decode_ble_records(std::span<const uint8_t> data) {
    if (data.size() < 4) {
        return std::nullopt;
    }
    // The count is only a claim, so no memory is reserved from it: each turn needs 9 more bytes,
    // and too large a count ends in nothing.
    const uint32_t count = get(data, 0, 4);
    std::vector<BleRecord> records;
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes the end, so the subtraction cannot wrap.
        if (data.size() - at < kBleRecordHeaderSize) {
            return std::nullopt;
        }
        BleRecord record;
        record.index = static_cast<uint16_t>(get(data, at, 2));
        const size_t size = get(data, at + 2, 2);
        record.type = static_cast<BleType>(data[at + 4]);
        record.seq = get(data, at + 5, 4);
        at += kBleRecordHeaderSize;
        if (data.size() - at < size) {
            return std::nullopt;
        }
        record.value.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
        at += size;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<uint8_t> encode_ble_state(uint8_t status, const std::string& address) {
    std::vector<uint8_t> out(kBleStateSize, 0);
    out[0] = status;
    // At most 17 characters are copied, the length of "AA:BB:CC:DD:EE:FF", so the last byte stays
    // NUL.
    std::copy_n(address.begin(), std::min(address.size(), kBleAddressSize - 1), out.begin() + 1);
    return out;
}

} // namespace coprocessor
