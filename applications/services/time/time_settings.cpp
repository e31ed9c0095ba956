/*
 * Loads and saves the time settings through the setting provider, driven by one table that ties
 * each field of TimeSettingsV1 to a key, a type and a default. Loading and saving pass the same
 * root description, so a field's key, place and limits are stated once for both directions. Each
 * call allocates its own provider for the settings file and frees it before returning, so no
 * provider is kept between calls.
 */
#include "time_private.h"

#include <setting_provider.h>

#include <cstddef>

namespace {

struct Range {
    int32_t min;
    int32_t max;
};

// The limits arrive through the setting's context, so one check serves all three intervals; a row
// that uses it must carry a Range there. Both ends are accepted: for boot_delay 60 and 600 pass,
// 59 and 601 do not.
bool in_range(const SettingProviderSetting* setting, int32_t value) {
    const auto* range = static_cast<const Range*>(setting->context);
    return value >= range->min && value <= range->max;
}

// The zone is kept by its name and found again in the zone table when read.
bool zone_is_valid(const SettingProviderSetting*, const void* value) {
    const auto* zone = static_cast<const utz_zone_t*>(value);
    // The lookup needs somewhere to write; the zone it finds is dropped, as only its success
    // counts here.
    utz_zone_t found{};
    return zone->name != nullptr && utz_get_zone_by_name(zone->name, &found);
}

bool zone_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    const auto* zone = static_cast<const utz_zone_t*>(value);
    // A zone without a name could not be found again on reading, so it is refused instead of
    // written.
    if (zone->name == nullptr) {
        return false;
    }
    vexo_string_set_str(out, zone->name);
    return true;
}

bool zone_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    return utz_get_zone_by_name(text, static_cast<utz_zone_t*>(value));
}

constexpr Range kBootDelay = {60, 600};
constexpr Range kBackgroundInterval = {7200, 172800};
constexpr Range kRetryInterval = {300, 3600};

const SettingProviderBoolInterface enabled_interface = {true};
const SettingProviderStringInterface server_interface = {nullptr, TIME_DEFAULT_SERVER, TIME_SERVER_ADDRESS_SIZE};
const SettingProviderCustomInterface zone_interface = {zone_is_valid, zone_serialize, zone_deserialize,
                                                       &utz_zone_default, sizeof(utz_zone_t)};
const SettingProviderIntInterface boot_delay_interface = {in_range, 300};
const SettingProviderIntInterface background_interface = {in_range, 10800};
const SettingProviderIntInterface retry_interface = {in_range, 600};
const char* const time_format_names[] = {"24h", "12h"};
const TimeSettingTimeFormat time_format_default = TimeSettingTimeFormat24h;
// The names stand in the order of the enumerators' values: "24h" at 0, "12h" at 1. A new format
// needs its name at the matching index and a higher count.
const SettingProviderEnumInterface time_format_interface = {time_format_names, 2, sizeof(TimeSettingTimeFormat),
                                                            &time_format_default};

const SettingProviderSetting time_v1_settings[] = {
    {"is_enabled", &enabled_interface, nullptr, offsetof(TimeSettingsV1, is_enabled), SettingProviderSettingTypeBool},
    {"server_address", &server_interface, nullptr, offsetof(TimeSettingsV1, server_address),
     SettingProviderSettingTypeString},
    {"timezone", &zone_interface, nullptr, offsetof(TimeSettingsV1, timezone), SettingProviderSettingTypeCustom},
    {"boot_delay", &boot_delay_interface, &kBootDelay, offsetof(TimeSettingsV1, boot_delay),
     SettingProviderSettingTypeInt},
    {"background_sync_interval", &background_interface, &kBackgroundInterval,
     offsetof(TimeSettingsV1, background_sync_interval), SettingProviderSettingTypeInt},
    {"retry_sync_interval", &retry_interface, &kRetryInterval, offsetof(TimeSettingsV1, retry_sync_interval),
     SettingProviderSettingTypeInt},
    {"time_format", &time_format_interface, nullptr, offsetof(TimeSettingsV1, time_format),
     SettingProviderSettingTypeEnum},
};
// The 7 is the number of rows in the table above and has to change with it.
const SettingProviderStructInterface time_v1_settings_interface = {nullptr, time_v1_settings, 7};
// Offset 0: the rows' offsets count from the very pointer that load and save pass in, so that
// pointer must be to a TimeSettingsV1.
const SettingProviderSetting time_v1_settings_root = {nullptr, &time_v1_settings_interface, nullptr, 0,
                                                      SettingProviderSettingTypeStruct};

} // namespace

void time_settings_load(TimeSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(TIME_SETTINGS_PATH, TIME_SETTINGS_VERSION, nullptr, 0);
    // A repair that cannot be written back still leaves valid values in memory; the provider
    // has logged it.
    setting_provider_load(provider, &time_v1_settings_root, settings);
    setting_provider_free(provider);
}

bool time_settings_save(const TimeSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(TIME_SETTINGS_PATH, TIME_SETTINGS_VERSION, nullptr, 0);
    const bool saved = setting_provider_save(provider, &time_v1_settings_root, settings);
    setting_provider_free(provider);
    return saved;
}
