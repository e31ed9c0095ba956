// The updater's settings file ("/data/settings.json" of the application "updater").

#include "updater_private.h"

#include <setting_provider.h>

#include <cstddef>

#ifndef KORVANE_UPDATE_CHECK_URL
#error "KORVANE_UPDATE_CHECK_URL names the update server's directory file"
#endif

namespace {

// A table ties each field of UpdaterSettingsV1 to its JSON key, default, check and offset, and the
// setting provider walks it both to load and to save. Load and save open a short-lived provider on
// the same path and version and pass the same root, so the two directions cannot drift apart.
// Integer rows carry a pointer to their limits as context, which the shared check reads back.
struct Range {
    int32_t min;
    int32_t max;
};

// A row that uses this check must supply a Range as its context, as the pointer is read without a
// null test. Both limits are allowed values.
bool in_range(const SettingProviderSetting* setting, int32_t value) {
    const auto* range = static_cast<const Range*>(setting->context);
    return value >= range->min && value <= range->max;
}

// In milliseconds: from 1 to 20 minutes.
constexpr Range kStartupInterval = {60000, 1200000};
// In milliseconds: from 1 to 20 hours.
constexpr Range kCheckInterval = {3600000, 72000000};
constexpr Range kMinuteOfDay = {0, 1439};

const SettingProviderStringInterface url_interface = {nullptr, KORVANE_UPDATE_CHECK_URL, UPDATER_CHECK_URL_SIZE};
const SettingProviderStringInterface channel_interface = {nullptr, "release", UPDATER_CHECK_CHANNEL_ID_SIZE};
// The default of 10 minutes lies inside kStartupInterval; a changed default must stay within its
// row's range.
const SettingProviderIntInterface startup_interface = {in_range, 600000};
const SettingProviderIntInterface interval_interface = {in_range, 18000000};
const SettingProviderBoolInterface enabled_interface = {true};
// Minutes since midnight: 120 and 300 give a default window from 02:00 up to 05:00.
const SettingProviderIntInterface start_interface = {in_range, 120};
const SettingProviderIntInterface end_interface = {in_range, 300};

const SettingProviderSetting updater_v1_settings[] = {
    {"check_url", &url_interface, nullptr, offsetof(UpdaterSettingsV1, check_url), SettingProviderSettingTypeString},
    {"check_channel_id", &channel_interface, nullptr, offsetof(UpdaterSettingsV1, check_channel_id),
     SettingProviderSettingTypeString},
    {"check_startup_interval", &startup_interface, &kStartupInterval,
     offsetof(UpdaterSettingsV1, check_startup_interval), SettingProviderSettingTypeInt},
    {"check_interval", &interval_interface, &kCheckInterval, offsetof(UpdaterSettingsV1, check_interval),
     SettingProviderSettingTypeInt},
    {"autoupdate_enabled", &enabled_interface, nullptr, offsetof(UpdaterSettingsV1, autoupdate_enabled),
     SettingProviderSettingTypeBool},
    {"autoupdate_interval_start", &start_interface, &kMinuteOfDay,
     offsetof(UpdaterSettingsV1, autoupdate_interval_start), SettingProviderSettingTypeInt},
    {"autoupdate_interval_end", &end_interface, &kMinuteOfDay, offsetof(UpdaterSettingsV1, autoupdate_interval_end),
     SettingProviderSettingTypeInt},
};
// The count is computed from the table, so a new row needs no second change here.
const SettingProviderStructInterface updater_v1_interface = {
    nullptr, updater_v1_settings, sizeof updater_v1_settings / sizeof updater_v1_settings[0]};
const SettingProviderSetting updater_v1_root = {nullptr, &updater_v1_interface, nullptr, 0,
                                                SettingProviderSettingTypeStruct};

} // namespace

void updater_settings_load(UpdaterSettingsV1* settings) {
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    // A repair that cannot be written back still leaves valid values in memory.
    setting_provider_load(provider, &updater_v1_root, settings);
    setting_provider_free(provider);
}

bool updater_settings_save(const UpdaterSettingsV1* settings) {
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    const bool saved = setting_provider_save(provider, &updater_v1_root, settings);
    setting_provider_free(provider);
    return saved;
}
