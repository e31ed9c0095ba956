#pragma once

// The payloads of the co-processor's channels, in the co-processor's own words (never the
// firmware's headers): the input report it sends, the status-lights command it reads, the
// information items it sends, the shell's status-byte messages, the crypto-backup messages and
// the TLS-key requests and responses. All integers are little-endian. Pure; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace coprocessor {

constexpr uint8_t kInputChannel = 0;
constexpr uint8_t kStatusLightsChannel = 3;
constexpr uint8_t kShellChannel = 4;
constexpr uint8_t kCryptoBackupChannel = 6;
constexpr uint8_t kTlsCryptoChannel = 7;
constexpr uint8_t kInfoChannel = 9;

// Input report: device, a reserved byte, then two bytes whose meaning the device gives.
using InputReport = std::array<uint8_t, 4>;
constexpr uint8_t kDeviceButton = 0;
constexpr uint8_t kDeviceSwitch = 1;
constexpr uint8_t kDeviceEncoder = 2;

// `button` 0..2 (Ok, Back, Start).
InputReport button_report(uint8_t button, bool pressed);
// `position` 0..4 (Kuvo, Status, Off, Apps, Settings).
InputReport switch_report(uint8_t position);
// `delta` little-endian.
InputReport encoder_report(int16_t delta);

constexpr size_t kLightsCommandSize = 6;
constexpr uint8_t kLightsRunPreset = 0;
constexpr uint8_t kLightsSetBrightness = 1;
constexpr uint8_t kLightsPresetCount = 5;
constexpr uint8_t kLightsBrightnessMax = 100;

struct LightsCommand {
    uint8_t id;
    uint8_t preset;     // RunPreset: 0..4
    uint8_t brightness; // SetBrightness: 0..100
    uint8_t red, green, blue, alpha; // RunPreset
};

// A command of exactly 6 bytes with a known id and a value in range; nothing otherwise.
std::optional<LightsCommand> decode_lights_command(std::span<const uint8_t> payload);

// ---------------------------------------------------------------------------------------------
// Information: one item per frame, a key and a value of at most 128 characters each in NUL-padded
// fields of 129 bytes, and a byte that marks the final item.

constexpr size_t kInfoTextField = 129;
constexpr size_t kInfoTextMax = kInfoTextField - 1;
constexpr size_t kInfoItemSize = 2 * kInfoTextField + 1;
using InfoItem = std::array<uint8_t, kInfoItemSize>;

// Texts longer than kInfoTextMax are cut.
InfoItem info_item(std::string_view key, std::string_view value, bool last);

// The radio firmware's version record, shown as "%x%x.%u.%u.%u.%u.%u.%u": chip and ROM id in
// hex, then major, minor, security, patch, customer id and build.
struct NwpVersion {
    uint8_t major, minor, patch, build, security, rom_id, chip_id, customer_id;
};
std::string format_nwp_version(const NwpVersion& version);

// ---------------------------------------------------------------------------------------------
// Shell: a status byte (type in bits 7-6, payload length in bits 5-0), then the payload.

enum class ShellType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };
constexpr uint8_t kShellSpawn = 0x00;
constexpr uint8_t kShellDisconnect = 0x40;
constexpr size_t kShellTextMax = 63;

struct ShellMessage {
    ShellType type;
    std::span<const uint8_t> text; // Data only
};

// A message whose length agrees with its status byte, of a known type, Spawn and Disconnect
// without payload, Data with 1..63 bytes; nothing otherwise.
std::optional<ShellMessage> decode_shell_message(std::span<const uint8_t> payload);
// A Data message of `text` (1..kShellTextMax bytes; more are cut).
std::vector<uint8_t> shell_data(std::span<const uint8_t> text);

// ---------------------------------------------------------------------------------------------
// Crypto backup: 524-byte messages both ways, over a user-data area of 20480 bytes.

constexpr size_t kBackupMessageSize = 524;
constexpr size_t kBackupDataMax = 512;
constexpr size_t kUserDataSize = 20480;

enum class BackupCmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
};

struct BackupMessage {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    std::array<uint8_t, kBackupDataMax> data{};
};
using BackupBytes = std::array<uint8_t, kBackupMessageSize>;

// A message of exactly 524 bytes, fields as they came; nothing otherwise.
std::optional<BackupMessage> decode_backup_message(std::span<const uint8_t> payload);
BackupBytes encode_backup_message(const BackupMessage& message);

// ---------------------------------------------------------------------------------------------
// TLS key: 812-byte requests, 808-byte responses that carry the request's type and id.

constexpr size_t kTlsRequestSize = 812;
constexpr size_t kTlsResponseSize = 808;
constexpr size_t kTlsMessageMax = 800;
constexpr size_t kTlsCertificateMax = 800;
constexpr size_t kTlsSignatureMax = 80;

constexpr uint8_t kTlsGetCertificate = 0;
constexpr uint8_t kTlsSignMessage = 1;
constexpr uint8_t kTlsKeyIntermediate = 0;
constexpr uint8_t kTlsKeyDevice = 1;
constexpr uint8_t kTlsStatusOk = 0;
constexpr uint8_t kTlsStatusInternal = 2;

struct TlsRequest {
    uint8_t type;
    uint16_t id;
    uint8_t key_id;
    std::span<const uint8_t> message_area; // all 800 bytes
    uint32_t message_length;               // as it came, unchecked
};
using TlsResponse = std::array<uint8_t, kTlsResponseSize>;

// A request of exactly 812 bytes; nothing otherwise.
std::optional<TlsRequest> decode_tls_request(std::span<const uint8_t> payload);
// A response with zeros after type, status and id.
TlsResponse tls_response(uint8_t type, uint8_t status, uint16_t id);
// The certificate (at most 800 bytes, more are cut) and a length field that may claim more.
void tls_set_certificate(TlsResponse& response, std::span<const uint8_t> der, uint32_t length_field);
// The signature (at most 80 bytes, more are cut) and a length field that may claim more.
void tls_set_signature(TlsResponse& response, std::span<const uint8_t> der, uint32_t length_field);

} // namespace coprocessor
