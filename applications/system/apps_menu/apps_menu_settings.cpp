#include "apps_menu.h"

#include <setting_provider.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

// Anything but a listed application would be started at the next visit, fail, show the message
// screen and come back here to fail again: a damaged value must not survive the load.
bool is_listed_or_empty(const SettingProviderSetting*, const char* value) {
    if (value[0] == '\0') {
        return true;
    }
    for (const char* entry : apps_menu_entries) {
        if (std::strcmp(entry, value) == 0) {
            return true;
        }
    }
    return false;
}

const SettingProviderStringInterface active_interface = {is_listed_or_empty, "", APPS_MENU_ACTIVE_APPLICATION_SIZE};
const SettingProviderSetting v1_settings[] = {
    {"active_application", &active_interface, nullptr, offsetof(AppsMenuSettingsV1, active_application),
     SettingProviderSettingTypeString},
};
const SettingProviderStructInterface v1_interface = {nullptr, v1_settings, 1};
const SettingProviderSetting v1_root = {nullptr, &v1_interface, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

extern "C" {

const char* const apps_menu_entries[AppsMenuEntryIdxsCount] = {"clock"};

void apps_menu_settings_load(AppsMenuSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    // A repair that cannot be written back still leaves valid values in memory; the provider logs it.
    setting_provider_load(provider, &v1_root, settings);
    setting_provider_free(provider);
}

bool apps_menu_settings_save(const AppsMenuSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &v1_root, settings);
    setting_provider_free(provider);
    return saved;
}

} // extern "C"
