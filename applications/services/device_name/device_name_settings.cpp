/*
 * Describes the settings struct to the setting provider as a table, then loads and saves through
 * that one description. Each call allocates and frees its own provider, so none outlives a load or
 * a save. A stored name is checked by the same validator as a rename.
 */
#include "device_name_private.h"

#include <setting_provider.h>

#include <cstddef>

namespace {

bool name_is_valid(const SettingProviderSetting*, const char* value) {
    return device_name_validate(value) == DeviceNameErrorNone;
}

// The size is 21 bytes: the 20 of DEVICE_NAME_MAX_LENGTH and the NUL.
const SettingProviderStringInterface name_interface = {
    name_is_valid, DEVICE_NAME_DEFAULT, sizeof(DeviceNameSettingsV1::name)};
const SettingProviderSetting settings_members[] = {
    {"name", &name_interface, nullptr, offsetof(DeviceNameSettingsV1, name), SettingProviderSettingTypeString},
};
// The 1 is the length of settings_members and must change with it.
const SettingProviderStructInterface settings_interface = {nullptr, settings_members, 1};
const SettingProviderSetting settings_root = {nullptr, &settings_interface, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

void device_name_settings_load(DeviceNameSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(DEVICE_NAME_SETTINGS_PATH, DEVICE_NAME_SETTINGS_VERSION, nullptr, 0);
    // A repair that cannot be written back still leaves valid values in memory; the provider
    // has logged it.
    setting_provider_load(provider, &settings_root, settings);
    setting_provider_free(provider);
}

bool device_name_settings_save(const DeviceNameSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(DEVICE_NAME_SETTINGS_PATH, DEVICE_NAME_SETTINGS_VERSION, nullptr, 0);
    const bool saved = setting_provider_save(provider, &settings_root, settings);
    setting_provider_free(provider);
    return saved;
}
