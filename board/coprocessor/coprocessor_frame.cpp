/*
 * Packs a payload into a fixed-size frame and unpacks it again, with both directions using the
 * same checksum over the used bytes.
 */
#include "coprocessor_frame.h"

#include <algorithm>

namespace coprocessor {

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (const uint8_t byte : bytes) {
        // The byte enters at the top: 0x01 becomes 0x0100, seven shifts make 0x8000, and the
        // eighth gives 0x0007.
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x0007) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

Frame encode(uint8_t channel, std::span<const uint8_t> payload) {
    Frame frame{};
    // A longer payload is cut without notice. A size of 300 is stored as 0x2C, 0x01.
    const size_t size = std::min(payload.size(), kPayloadMax);
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(size);
    frame[2] = static_cast<uint8_t>(size >> 8);
    std::copy_n(payload.begin(), size, frame.begin() + 3);
    const uint16_t check = crc16(std::span(frame).first(3 + size));
    frame[kFrameSize - 2] = static_cast<uint8_t>(check);
    frame[kFrameSize - 1] = static_cast<uint8_t>(check >> 8);
    return frame;
}

Decoded decode(const Frame& frame) {
    Decoded decoded{};
    decoded.channel = frame[0];
    decoded.size = static_cast<uint16_t>(frame[1] | (frame[2] << 8));
    decoded.check = static_cast<uint16_t>(frame[kFrameSize - 2] | (frame[kFrameSize - 1] << 8));
    // This must precede the checksum: a larger size would make the span run past the frame.
    if (decoded.size > kPayloadMax) {
        return decoded;
    }
    decoded.valid = crc16(std::span(frame).first(3 + decoded.size)) == decoded.check;
    if (decoded.valid) {
        decoded.payload = std::span(frame).subspan(3, decoded.size);
    }
    return decoded;
}

} // namespace coprocessor
