// The settings file's schema and the output tables.

#include "brightness_control_private.h"

#include <cstddef>
#include <iterator>

// Constant data in two groups: three output tables indexed by the internal level, and a tree of
// setting descriptors that ends in the exported root. The tree holds offsets into
// BrightnessV1Settings, so a change to that struct needs a matching change here.
const uint8_t brightness_conv_front_table[BRIGHTNESS_CONTROL_LEVELS] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
const uint8_t brightness_conv_back_table[BRIGHTNESS_CONTROL_LEVELS] = {4, 5, 7, 9, 13, 17, 23, 30, 40, 53, 71};
const uint8_t brightness_conv_status_table[BRIGHTNESS_CONTROL_LEVELS] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90};

namespace {

// The order must follow BrightnessControlBrightnessMode, as a name's position is its value: "auto"
// 0, "manual" 1.
const char* const kModeNames[] = {"auto", "manual"};
const uint8_t kModeDefault = BrightnessControlBrightnessModeAuto;
const SettingProviderEnumInterface kModeInterface = {
    kModeNames, static_cast<int32_t>(std::size(kModeNames)), sizeof(uint8_t), &kModeDefault};

bool brightness_is_valid(const SettingProviderSetting*, int32_t value) {
    return value >= 0 && value <= 100;
}
// 50 takes the place of a missing or refused value: a stored 150 fails the check and loads as 50.
const SettingProviderIntInterface kBrightnessInterface = {brightness_is_valid, 50};

const SettingProviderSetting kMembers[] = {
    {"mode", &kModeInterface, nullptr, offsetof(BrightnessV1Settings, mode), SettingProviderSettingTypeEnum},
    {"brightness", &kBrightnessInterface, nullptr, offsetof(BrightnessV1Settings, brightness),
     SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface kRootInterface = {nullptr, kMembers, std::size(kMembers)};

} // namespace

const SettingProviderSetting brightness_v1_settings = {nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};
