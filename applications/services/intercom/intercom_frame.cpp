// The frame on the wire: building, checking and the dump of a corrupt one.

#include "intercom_private.h"

#include <core/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns a channel id and payload into a fixed-size frame, judges a received one and prints a
// corrupt one. Building and judging share one checksum function, so a change there alters both
// directions at once and must match the co-processor. The dump decides by channel id whether the
// payload may be printed.
const char* const intercom_channel_names[IntercomChannelIdMax] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug",
};

namespace {

// Advances the CRC by a whole byte: x^16 reduces to x^2+x+1, and that product needs at most ten
// bits, so one reduction is enough. From crc 0, byte 0x0B gives 0x0B ^ 0x16 ^ 0x2C = 0x0031.
uint16_t crc16_step(uint16_t crc, uint8_t byte) {
    const uint8_t a = static_cast<uint8_t>(byte ^ (crc >> 8));
    return static_cast<uint16_t>((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
}

// Key material and certificates travel on these; a corrupt frame must not spill them into a log.
bool is_secret_channel(uint8_t channel_id) {
    return channel_id == IntercomChannelIdCryptoBackup || channel_id == IntercomChannelIdTlsCrypto;
}

} // namespace

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    // Three header bytes plus the payload; the clamp keeps a corrupt size from reading past the
    // data array.
    const size_t counted = 3u + std::min<size_t>(frame->data_size, INTERCOM_FRAME_DATA_SIZE);
    uint16_t crc = 0;
    for (size_t i = 0; i < counted; ++i) {
        crc = crc16_step(crc, bytes[i]);
    }
    return crc;
}

size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t data_size) {
    const size_t count = std::min<size_t>(data_size, INTERCOM_FRAME_DATA_SIZE);
    frame->channel_id = channel_id;
    frame->data_size = static_cast<uint16_t>(count);
    if (count > 0) {
        std::memcpy(frame->data, data, count);
    }
    // The check does not cover the padding, but a frame must not carry an earlier frame's bytes.
    std::memset(frame->data + count, 0, INTERCOM_FRAME_DATA_SIZE - count);
    frame->check = intercom_frame_get_checksum(frame);
    return count;
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    // The size goes first: 1019 passes, 1020 fails before any checksum is computed.
    return frame->data_size < INTERCOM_FRAME_DATA_SIZE + 1 && frame->check == intercom_frame_get_checksum(frame);
}

size_t intercom_format_frame_dump(const IntercomFrame* frame, bool with_payload, char* out, size_t capacity) {
    size_t length = 0;
    const auto append = [&](const char* format, auto... values) {
        if (length < capacity) {
            const int n = std::snprintf(out + length, capacity - length, format, values...);
            // snprintf returns the length it wanted, so the clamp keeps `length` at most capacity
            // - 1 after a cut.
            length += n > 0 ? std::min(static_cast<size_t>(n), capacity - length - 1) : 0;
        }
    };
    append("chan : %hhu\r\nsize : %hu\r\n", frame->channel_id, static_cast<unsigned short>(frame->data_size));
    if (with_payload && !is_secret_channel(frame->channel_id)) {
        append("data : \r\n");
        // All 1019 bytes are printed, as the size field may itself be corrupt.
        for (size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; ++i) {
            if (i != 0 && i % 32 == 0) {
                append("\r\n");
            }
            append("%02X ", frame->data[i]);
        }
        append("\r\n");
    }
    append("check: 0x%04X\r\n", static_cast<unsigned>(frame->check));
    return length;
}
