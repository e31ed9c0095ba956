/*
 * Loads and saves the clock's settings as a versioned JSON file. Both functions create a setting
 * provider for the one call and hand it the same description, which leads from v1_root through
 * v1_interface to a row per field with its key, default and offset. A field missing from these
 * rows is neither read nor written.
 */
#include "clock.h"

#include <setting_provider.h>

#include <cstddef>

namespace {

constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

// Defaults for settings that have not been saved yet: date on, seconds off, blinking on.
const SettingProviderBoolInterface show_date_interface = {true};
const SettingProviderBoolInterface show_seconds_interface = {false};
const SettingProviderBoolInterface blink_colons_interface = {true};
const SettingProviderSetting v1_settings[] = {
    {"show_date", &show_date_interface, nullptr, offsetof(ClockSettingsV1, show_date), SettingProviderSettingTypeBool},
    {"show_seconds", &show_seconds_interface, nullptr, offsetof(ClockSettingsV1, show_seconds),
     SettingProviderSettingTypeBool},
    {"blink_colons", &blink_colons_interface, nullptr, offsetof(ClockSettingsV1, blink_colons),
     SettingProviderSettingTypeBool},
};
// The count must equal the number of rows in v1_settings.
const SettingProviderStructInterface v1_interface = {nullptr, v1_settings, 3};
const SettingProviderSetting v1_root = {nullptr, &v1_interface, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

extern "C" {

bool clock_settings_load(ClockSettingsV1* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool loaded = setting_provider_load(provider, &v1_root, settings);
    setting_provider_free(provider);
    return loaded;
}

bool clock_settings_save(const ClockSettingsV1* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &v1_root, settings);
    setting_provider_free(provider);
    return saved;
}

} // extern "C"
