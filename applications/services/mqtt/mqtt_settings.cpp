// The profile in "/data/settings.json" and the saved account in "/data/state.json", both
// version 1, through the setting provider. The token stays in plain text: the device has no key
// of its own to protect it with that the card's reader would not also have.

#include "mqtt_private.h"

#include <core/log.h>
#include <setting_provider.h>
#include <vexo_hal_random.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Describes two structs to the setting provider as tables of key, type and offset, so one load or
// save call handles a whole struct. Loads report nothing back: the service judges the loaded
// account with mqtt_saved_state_is_valid and, when that fails, calls mqtt_reset_saved_state, which
// stores a blank account under a new random client id. Nothing here locks, so callers must keep
// access to the structs on one thread.
constexpr const char* kSettingsPath = "/data/settings.json";
constexpr const char* kStatePath = "/data/state.json";
constexpr int kVersion = 1;

bool custom_url_valid(const SettingProviderSetting*, const char* value) {
    return mqtt_custom_url_is_valid(value);
}

const char* const kProfileNames[] = {"development", "production", "local", "custom"};
const uint8_t kProfileDefault = MqttProfileIdDevelopment;
// The 4 counts kProfileNames and the size is that of the stored profile value, so a new profile or
// a wider field has to be changed here too.
const SettingProviderEnumInterface kProfile = {kProfileNames, 4, sizeof(uint8_t), &kProfileDefault};
// One more than the longest URL leaves room for the closing NUL, which mqtt_set_profile writes at
// index kMqttCustomUrlMax.
const SettingProviderStringInterface kCustomUrl = {custom_url_valid, "", kMqttCustomUrlMax + 1};
const SettingProviderSetting kSettingsMembers[] = {
    {"profile", &kProfile, nullptr, offsetof(MqttSettings, profile), SettingProviderSettingTypeEnum},
    {"custom_url", &kCustomUrl, nullptr, offsetof(MqttSettings, custom_url), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kSettingsInterface = {nullptr, kSettingsMembers, 2};
const SettingProviderSetting kSettings = {nullptr, &kSettingsInterface, nullptr, 0, SettingProviderSettingTypeStruct};

const SettingProviderStringInterface kField = {nullptr, "", kMqttAccountFieldMax + 1};
const SettingProviderStringInterface kToken = {nullptr, "", kMqttTokenMax + 1};
const SettingProviderSetting kStateMembers[] = {
    {"client_id", &kField, nullptr, offsetof(MqttSavedState, client_id), SettingProviderSettingTypeString},
    {"session_id", &kField, nullptr, offsetof(MqttSavedState, session_id), SettingProviderSettingTypeString},
    {"user_id", &kField, nullptr, offsetof(MqttSavedState, user_id), SettingProviderSettingTypeString},
    {"email", &kField, nullptr, offsetof(MqttSavedState, email), SettingProviderSettingTypeString},
    {"token", &kToken, nullptr, offsetof(MqttSavedState, token), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kStateInterface = {nullptr, kStateMembers, 5};
const SettingProviderSetting kState = {nullptr, &kStateInterface, nullptr, 0, SettingProviderSettingTypeStruct};

// Gives each job a provider of its own and frees it once the job has returned, so a job must not
// keep the pointer.
template <typename Job>
bool with_provider(const char* path, Job job) {
    SettingProvider* provider = setting_provider_alloc(path, kVersion, nullptr, 0);
    const bool ok = job(provider);
    setting_provider_free(provider);
    return ok;
}

} // namespace

void mqtt_settings_load(MqttSettings* settings) {
    with_provider(kSettingsPath, [&](SettingProvider* p) { return setting_provider_load(p, &kSettings, settings); });
}

bool mqtt_settings_save(const MqttSettings* settings) {
    return with_provider(kSettingsPath, [&](SettingProvider* p) { return setting_provider_save(p, &kSettings, settings); });
}

void mqtt_saved_state_load(MqttSavedState* state) {
    with_provider(kStatePath, [&](SettingProvider* p) { return setting_provider_load(p, &kState, state); });
}

bool mqtt_saved_state_save(const MqttSavedState* state) {
    return with_provider(kStatePath, [&](SettingProvider* p) { return setting_provider_save(p, &kState, state); });
}

// All five fields must be filled. An account fresh from mqtt_reset_saved_state has just its client
// id and so still counts as invalid.
bool mqtt_saved_state_is_valid(const MqttSavedState* state) {
    return state->client_id[0] != '\0' && state->session_id[0] != '\0' && state->user_id[0] != '\0'
           && state->email[0] != '\0' && state->token[0] != '\0';
}

void mqtt_reset_saved_state(Mqtt* mqtt) {
    uint32_t words[2];
    vexo_hal_random_fill_buf(reinterpret_cast<uint8_t*>(words), sizeof words);
    mqtt->saved_state = MqttSavedState{};
    // Zero padding gives each word eight digits, so the id has a fixed length: words 0x1a and 0xff
    // end it in "0000001a000000ff".
    std::snprintf(mqtt->saved_state.client_id, sizeof mqtt->saved_state.client_id, "kuvobar-%08lx%08lx",
                  static_cast<unsigned long>(words[0]), static_cast<unsigned long>(words[1]));
    // A failed save is only logged; the new id stays in use in memory.
    if(!mqtt_saved_state_save(&mqtt->saved_state)) VEXO_LOG_E(kMqttTag, "Saving the state failed");
}
