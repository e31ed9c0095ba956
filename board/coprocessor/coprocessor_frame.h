#pragma once

// The co-processor's own codec of the link's frames, written from the link's definition and
// nothing else: 1024 bytes, channel id, little-endian size, payload, little-endian check
// (CRC-16, polynomial 0x0007, initial 0, MSB first, over the id, the size and the counted
// payload).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace coprocessor {

constexpr size_t kFrameSize = 1024;
constexpr size_t kPayloadMax = 1019;
constexpr uint8_t kMetaChannel = 11;
constexpr uint8_t kChannelCount = 11;
constexpr uint8_t kMetaChannelReady = 0;
constexpr uint8_t kMetaHeartbeat = 1;

using Frame = std::array<uint8_t, kFrameSize>;

uint16_t crc16(std::span<const uint8_t> bytes);

// A frame with `payload` (at most kPayloadMax bytes), zero padding and its check.
Frame encode(uint8_t channel, std::span<const uint8_t> payload);

struct Decoded {
    uint8_t channel;
    uint16_t size;
    uint16_t check;
    bool valid; // size below 1020 and the check matches
    std::span<const uint8_t> payload; // into the frame; empty when not valid
};
Decoded decode(const Frame& frame);

} // namespace coprocessor
