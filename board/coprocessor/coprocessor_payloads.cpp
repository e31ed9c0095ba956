/*
 * Converts between the channels' fixed byte layouts and plain structs or arrays. Decoders test the
 * size before they read a field and return nothing on a mismatch; encoders start from zeroed
 * arrays, so whatever they leave unwritten goes out as zero. The multi-byte integers pass through
 * put_u32 and get_u32 or are split by hand, low byte first, independent of the host's byte order.
 * Decoded shell and TLS messages point into the caller's buffer, whereas backup messages hold
 * their own copy.
 */
#include "coprocessor_payloads.h"

#include <algorithm>
#include <cstdio>

namespace coprocessor {

InputReport button_report(uint8_t button, bool pressed) {
    // The state byte is inverted: 0 means pressed, 1 released.
    return {kDeviceButton, 0, button, static_cast<uint8_t>(pressed ? 0 : 1)};
}

InputReport switch_report(uint8_t position) {
    return {kDeviceSwitch, 0, position, 0};
}

InputReport encoder_report(int16_t delta) {
    // Going through the unsigned type keeps the two's complement bits: -2 becomes 0xFFFE and is
    // sent as FE FF.
    const auto raw = static_cast<uint16_t>(delta);
    return {kDeviceEncoder, 0, static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
}

std::optional<LightsCommand> decode_lights_command(std::span<const uint8_t> payload) {
    if (payload.size() != kLightsCommandSize) {
        return std::nullopt;
    }
    // Zeroed first, so the fields the command does not use read as 0.
    LightsCommand command{};
    command.id = payload[0];
    if (command.id == kLightsRunPreset && payload[1] < kLightsPresetCount) {
        // Colour bytes come blue, green, red, alpha.
        command.preset = payload[1];
        command.blue = payload[2];
        command.green = payload[3];
        command.red = payload[4];
        command.alpha = payload[5];
        return command;
    }
    // A preset of 5 or more also gets here and fails on the id. For brightness the last four bytes
    // are ignored.
    if (command.id == kLightsSetBrightness && payload[1] <= kLightsBrightnessMax) {
        command.brightness = payload[1];
        return command;
    }
    return std::nullopt;
}

} // namespace coprocessor

namespace coprocessor {

namespace {

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t get_u32(const uint8_t* at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit when shifted by 24.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16
           | static_cast<uint32_t>(at[3]) << 24;
}

// Writes no terminator: the field must already be zeroed, and the cut at 128 leaves its last byte
// as the NUL.
void put_text(uint8_t* field, std::string_view text) {
    const size_t size = std::min(text.size(), kInfoTextMax);
    std::copy_n(text.begin(), size, field);
}

} // namespace

InfoItem info_item(std::string_view key, std::string_view value, bool last) {
    InfoItem item{};
    put_text(item.data(), key);
    put_text(item.data() + kInfoTextField, value);
    item[kInfoItemSize - 1] = last ? 1 : 0;
    return item;
}

std::string format_nwp_version(const NwpVersion& version) {
    char text[64];
    // The arguments follow the text's order, not the struct's: security comes before patch. Chip
    // 0x31 and ROM 0x2 start the text with "312". Even with every field at 255 the text stays far
    // below 64 characters.
    std::snprintf(text, sizeof text, "%x%x.%u.%u.%u.%u.%u.%u", version.chip_id, version.rom_id, version.major,
                  version.minor, version.security, version.patch, version.customer_id, version.build);
    return text;
}

std::optional<ShellMessage> decode_shell_message(std::span<const uint8_t> payload) {
    if (payload.empty()) {
        return std::nullopt;
    }
    const uint8_t type = payload[0] >> 6;
    const size_t length = payload[0] & 0x3F;
    // The length must match exactly: 0x83 means Data with 3 bytes, so only a payload of 4 bytes
    // passes.
    if (payload.size() != length + 1) {
        return std::nullopt;
    }
    switch (static_cast<ShellType>(type)) {
    case ShellType::Spawn:
    case ShellType::Disconnect:
        if (length != 0) {
            return std::nullopt;
        }
        return ShellMessage{static_cast<ShellType>(type), {}};
    case ShellType::Data:
        if (length == 0) {
            return std::nullopt;
        }
        // A view, not a copy: the text is valid only as long as the payload's buffer.
        return ShellMessage{ShellType::Data, payload.subspan(1)};
    }
    // Type 3 has no enumerator, so it leaves the switch and ends here.
    return std::nullopt;
}

std::vector<uint8_t> shell_data(std::span<const uint8_t> text) {
    // Beyond 63 the length would spill into the type bits. Five bytes give the status byte 0x85;
    // an empty text gives a lone 0x80, which decode_shell_message refuses.
    const size_t size = std::min(text.size(), kShellTextMax);
    std::vector<uint8_t> message;
    message.reserve(size + 1);
    message.push_back(static_cast<uint8_t>(static_cast<uint8_t>(ShellType::Data) << 6 | size));
    message.insert(message.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(size));
    return message;
}

std::optional<BackupMessage> decode_backup_message(std::span<const uint8_t> payload) {
    if (payload.size() != kBackupMessageSize) {
        return std::nullopt;
    }
    BackupMessage message;
    // Nothing is range-checked here: cmd may match no BackupCmd and data_size may exceed 512, so
    // both need a test before use. The full 512 data bytes are copied whatever data_size says.
    message.cmd = get_u32(&payload[0]);
    message.address = get_u32(&payload[4]);
    message.data_size = get_u32(&payload[8]);
    std::copy_n(payload.begin() + 12, kBackupDataMax, message.data.begin());
    return message;
}

BackupBytes encode_backup_message(const BackupMessage& message) {
    BackupBytes bytes{};
    put_u32(&bytes[0], message.cmd);
    put_u32(&bytes[4], message.address);
    put_u32(&bytes[8], message.data_size);
    std::copy(message.data.begin(), message.data.end(), bytes.begin() + 12);
    return bytes;
}

std::optional<TlsRequest> decode_tls_request(std::span<const uint8_t> payload) {
    if (payload.size() != kTlsRequestSize) {
        return std::nullopt;
    }
    // Bytes 1 and 5 to 7 are skipped. The message area spans bytes 8 to 807 and the length the
    // last four; that length can exceed 800, so it must be bounded before it is used on the area.
    TlsRequest request{};
    request.type = payload[0];
    request.id = static_cast<uint16_t>(payload[2] | payload[3] << 8);
    request.key_id = payload[4];
    request.message_area = payload.subspan(8, kTlsMessageMax);
    request.message_length = get_u32(&payload[8 + kTlsMessageMax]);
    return request;
}

TlsResponse tls_response(uint8_t type, uint8_t status, uint16_t id) {
    TlsResponse response{};
    response[0] = type;
    response[1] = status;
    response[2] = static_cast<uint8_t>(id);
    response[3] = static_cast<uint8_t>(id >> 8);
    return response;
}

// The length field sits at byte 804, after the full 800-byte area, however short the certificate
// is. It is written as given, not taken from der.size().
void tls_set_certificate(TlsResponse& response, std::span<const uint8_t> der, uint32_t length_field) {
    std::copy_n(der.begin(), std::min(der.size(), kTlsCertificateMax), response.begin() + 4);
    put_u32(&response[4 + kTlsCertificateMax], length_field);
}

// Starts at byte 4 like the certificate, so one response carries one or the other. The length
// follows at byte 84, and the rest keeps the zeros from tls_response.
void tls_set_signature(TlsResponse& response, std::span<const uint8_t> der, uint32_t length_field) {
    std::copy_n(der.begin(), std::min(der.size(), kTlsSignatureMax), response.begin() + 4);
    put_u32(&response[4 + kTlsSignatureMax], length_field);
}

} // namespace coprocessor
