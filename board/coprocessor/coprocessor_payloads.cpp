#include "coprocessor_payloads.h"

namespace coprocessor {

InputReport button_report(uint8_t button, bool pressed) {
    return {kDeviceButton, 0, button, static_cast<uint8_t>(pressed ? 0 : 1)};
}

InputReport switch_report(uint8_t position) {
    return {kDeviceSwitch, 0, position, 0};
}

InputReport encoder_report(int16_t delta) {
    const auto raw = static_cast<uint16_t>(delta);
    return {kDeviceEncoder, 0, static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
}

std::optional<LightsCommand> decode_lights_command(std::span<const uint8_t> payload) {
    if (payload.size() != kLightsCommandSize) {
        return std::nullopt;
    }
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
    if (command.id == kLightsSetBrightness && payload[1] <= kLightsBrightnessMax) {
        command.brightness = payload[1];
        return command;
    }
    return std::nullopt;
}

} // namespace coprocessor
