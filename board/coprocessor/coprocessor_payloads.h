#pragma once

// The payloads of the co-processor's input and status-lights channels, in the co-processor's
// own words (never the firmware's headers): the 4-byte input report it sends, and the 6-byte
// status-lights command it reads. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace coprocessor {

constexpr uint8_t kInputChannel = 0;
constexpr uint8_t kStatusLightsChannel = 3;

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

} // namespace coprocessor
