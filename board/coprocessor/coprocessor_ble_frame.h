#pragma once

// The Bluetooth LE channel's frames as the co-processor reads and writes them: a 14-byte header
// (result, command, service index, number, source, type, data size; little-endian) and the data;
// service frames carry records (index, size, type, sequence number, value) after a record count.
// Pure; any thread. The firmware's own codec is separate on purpose (see coprocessor.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coprocessor {

constexpr uint8_t kBleChannel = 5;
constexpr size_t kBleHeaderSize = 14;
constexpr size_t kBleFrameMax = 1004;
constexpr size_t kBleRecordHeaderSize = 9;
constexpr size_t kBleStateSize = 19;
constexpr size_t kBleAddressSize = 18;

enum class BleSource : uint8_t { Unknown = 0, System = 1, Service = 2 };
enum class BleType : uint8_t { Unknown = 0, Request = 1, Response = 2 };
enum class BleSystemCmd : uint8_t {
    Init = 1, Deinit = 2, Enable = 3, Disable = 4, GetStatus = 5, SetStatus = 6, ForgetPairing = 7, SetDeviceName = 8,
};
enum class BleServiceCmd : uint8_t { Init = 1, Deinit = 2, Run = 3, Update = 4 };

struct BleFrame {
    bool result = true;
    uint8_t command = 0;
    uint16_t service_index = 0;
    uint32_t num = 0;
    BleSource source = BleSource::Unknown;
    BleType type = BleType::Unknown;
    std::vector<uint8_t> data;
};

struct BleRecord {
    uint16_t index = 0;
    BleType type = BleType::Request;
    uint32_t seq = 0;
    std::vector<uint8_t> value;
};

std::vector<uint8_t> encode_ble_frame(const BleFrame& frame);
// Nothing when shorter than the header, longer than 1004 bytes or when data_size disagrees.
std::optional<BleFrame> decode_ble_frame(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_ble_records(const std::vector<BleRecord>& records);
// Nothing when a record runs past the data or the count disagrees with the records.
std::optional<std::vector<BleRecord>> decode_ble_records(std::span<const uint8_t> data);

// status, then the address as NUL-padded text in 18 bytes.
std::vector<uint8_t> encode_ble_state(uint8_t status, const std::string& address);

} // namespace coprocessor
