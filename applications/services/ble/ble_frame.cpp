// The link frame of the Bluetooth LE channel and the service data inside it. Everything that
// comes from the co-processor is checked here before any index or length of it is trusted.

#include "ble_private.h"

#include <cstring>

namespace {

// Checks, reads and builds the little-endian frames exchanged with the co-processor. Incoming
// service data has to pass ble_frame_check for its header and ble_service_data_check for its
// records before ble_service_data_for_each may walk it, as that walk checks no bounds. Outgoing
// data grows record by record through ble_service_data_add and is wrapped once by ble_frame_build.
// Nothing here keeps state, and a refusal is a false with a fixed text in why, which may be null.
uint32_t get_le(std::span<const uint8_t> bytes, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return v;
}

void put_le(std::vector<uint8_t>& out, uint32_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

bool refuse(const char** why, const char* reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

} // namespace

bool ble_frame_check(std::span<const uint8_t> frame, BleFrameHeader* header, const char** why) {
    if (frame.size() < sizeof(BleFrameHeader)) {
        return refuse(why, "shorter than its header");
    }
    if (frame.size() > kBleFrameMax) {
        return refuse(why, "longer than 1004 bytes");
    }
    // The header is filled before the remaining checks, so after a refusal it may hold fields that
    // failed them. The copy takes the host's byte order, which has to be little-endian to match
    // put_le.
    std::memcpy(header, frame.data(), sizeof(BleFrameHeader));
    // A 20 byte frame must say 6, as 20 - 14 = 6; the first size check keeps this subtraction from
    // wrapping.
    if (header->data_size != frame.size() - sizeof(BleFrameHeader)) {
        return refuse(why, "data_size disagrees with its length");
    }
    if (header->frame_type != BleIntercomFrameTypeRequest && header->frame_type != BleIntercomFrameTypeResponse) {
        return refuse(why, "unknown frame type");
    }
    if (header->source == BleIntercomFrameSourceSystem) {
        if (header->command == BleCommandUnknown || header->command >= BleCommandCount) {
            return refuse(why, "unknown system command");
        }
        return true;
    }
    if (header->source == BleIntercomFrameSourceService) {
        if (header->command == BleServiceCommandUnknown || header->command > BleServiceCommandUpdate) {
            return refuse(why, "unknown service command");
        }
        if (header->service_index >= BleServiceIndexCount) {
            return refuse(why, "unknown service");
        }
        return true;
    }
    return refuse(why, "unknown source");
}

bool ble_service_data_check(std::span<const uint8_t> data, const char** why) {
    if (data.size() < 4) {
        return refuse(why, "no record count");
    }
    const uint32_t count = get_le(data, 0, 4);
    size_t at = 4;
    // at never exceeds data.size(), so the subtractions below cannot wrap. Even a huge count ends
    // at the first header that does not fit. Bytes left after the last record are accepted.
    for (uint32_t i = 0; i < count; ++i) {
        if (data.size() - at < kBleRecordHeaderSize) {
            return refuse(why, "record count runs past the data");
        }
        const size_t size = get_le(data, at + 2, 2);
        at += kBleRecordHeaderSize;
        if (data.size() - at < size) {
            return refuse(why, "a record runs past the data");
        }
        at += size;
    }
    return true;
}

void ble_service_data_add(std::vector<uint8_t>& out, uint16_t index, uint8_t frame_type, uint32_t seq,
                          std::span<const uint8_t> value) {
    // The first record brings the 4 byte count with it, so a 3 byte value turns an empty out into
    // 4 + 9 + 3 = 16 bytes.
    if (out.empty()) {
        put_le(out, 0, 4);
    }
    put_le(out, index, 2);
    put_le(out, static_cast<uint32_t>(value.size()), 2);
    out.push_back(frame_type);
    put_le(out, seq, 4);
    out.insert(out.end(), value.begin(), value.end());
    const uint32_t count = get_le(out, 0, 4) + 1;
    for (size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(count >> (8 * i));
    }
}

std::vector<uint8_t> ble_frame_build(bool result, uint8_t command, uint16_t service_index, uint32_t num,
                                     uint8_t source, uint8_t frame_type, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(sizeof(BleFrameHeader) + data.size());
    // The fields must go out in the order and widths of BleFrameHeader, 14 bytes in all, because
    // ble_frame_check copies such bytes straight into that struct.
    out.push_back(result ? 1 : 0);
    out.push_back(command);
    put_le(out, service_index, 2);
    put_le(out, num, 4);
    out.push_back(source);
    out.push_back(frame_type);
    put_le(out, static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
