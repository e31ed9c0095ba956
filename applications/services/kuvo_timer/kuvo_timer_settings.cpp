// The two profile slots' settings files and their defaults.

#include "kuvo_timer.h"
#include "kuvo_timer_json_private.h"

#include <core/check.h>
#include <core/log.h>
#include <setting_provider.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace json = kuvo_timer_json;

namespace {

// Keeps each profile slot in a settings file of its own, described by tables that tie JSON keys to
// struct members by offset. The setting provider walks the same tables to load and to save. The
// timer configuration and the timestamp pass through custom callbacks that store them as strings.
// After a load, a slot that is unset or not valid is replaced by its built-in defaults, which are
// written back at once. The tables run from the innermost struct outwards, because each one takes
// the address of those it contains.
constexpr const char* kTag = "KuvoTimer";
constexpr int kSettingsVersion = 1;
// Indexed by KuvoTimerProfileId, so the order must follow that enum. slot_path checks the range
// before it reads an entry.
constexpr const char* kSlotPaths[] = {"/data/settings_kuvo.json", "/data/settings_custom.json"};

// ---- "timer_config": a JSON string holding the timer configuration's own JSON text ----------

bool timer_config_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    // The tree is needed only until it has been printed. The printed text is a separate
    // allocation, so deleting the tree first does no harm, and the text is freed after it has been
    // put into out.
    cJSON* object = cJSON_CreateObject();
    char* text = nullptr;
    if(object != nullptr && kuvo_timer_common_serialize_timer_mode(static_cast<const KuvoTimerConfig*>(value), object)) {
        text = json::print(object);
    }
    cJSON_Delete(object);
    // A null text stands for each of three failures: no object, a configuration that did not
    // serialize, or a failed print. In each case out is left untouched.
    if(text == nullptr) {
        return false;
    }
    vexo_string_set_str(out, text);
    std::free(text);
    return true;
}

bool timer_config_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    // The setting's value is itself JSON text inside a JSON string, so it is parsed here a second
    // time, apart from the settings file around it.
    cJSON* object = json::parse_object(text, std::strlen(text));
    const bool decoded = object != nullptr && kuvo_timer_common_deserialize_timer_mode(static_cast<KuvoTimerConfig*>(value), object);
    cJSON_Delete(object);
    return decoded;
}

// No mode: "{}", which does not load back, so a slot written without a timer stays unset.
const KuvoTimerConfig kTimerConfigDefault = {KuvoTimerModeMax, {}};
const SettingProviderCustomInterface kTimerConfigInterface = {
    nullptr, timer_config_serialize, timer_config_deserialize, &kTimerConfigDefault, sizeof(KuvoTimerConfig)};

// ---- "timestamp_ms": a JSON string holding the decimal text of the 64-bit value --------------

// Written as an unsigned number, so it is read back as one and the bits come back unchanged.
bool timestamp_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    // The value arrives as an untyped pointer into the settings struct. Copying the bytes makes no
    // assumption about its alignment.
    int64_t timestamp = 0;
    std::memcpy(&timestamp, value, sizeof(timestamp));
    // A negative value is written as its unsigned counterpart: -1 becomes 18446744073709551615,
    // which timestamp_deserialize turns back into -1.
    vexo_string_printf(out, "%llu", static_cast<unsigned long long>(timestamp));
    return true;
}

bool timestamp_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    // Without this test an empty text would skip the loop and be taken for a timestamp of 0.
    if(*text == '\0') {
        return false;
    }
    uint64_t number = 0;
    for(const char* c = text; *c != '\0'; c++) {
        // Signs, spaces and decimal points are refused too, so the text has to be digits from
        // start to end.
        if(*c < '0' || *c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        // Tests for overflow before multiplying, as the product would otherwise wrap silently.
        // With 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and
        // passes, while a 6 lowers the limit to 1844674407370955160 and is refused.
        if(number > (UINT64_MAX - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    const auto timestamp = static_cast<int64_t>(number);
    std::memcpy(value, &timestamp, sizeof(timestamp));
    return true;
}

const int64_t kTimestampDefault = 0;
const SettingProviderCustomInterface kTimestampInterface = {
    nullptr, timestamp_serialize, timestamp_deserialize, &kTimestampDefault, sizeof(int64_t)};

// ---- The schema ---------------------------------------------------------------------------------

const SettingProviderStringInterface kThemeInterface = {nullptr, "", KUVO_TIMER_THEME_NAME_SIZE};
const SettingProviderBoolInterface kSmartHomeInterface = {true};
const SettingProviderBoolInterface kWorkOnlyInterface = {false};
// The keys are the stored format: a renamed key no longer matches the files already written. The
// type at the end of each entry must agree with both the interface and the member at the offset.
const SettingProviderSetting kAppConfigMembers[] = {
    {"theme_name", &kThemeInterface, nullptr, offsetof(KuvoAppConfig, theme_name), SettingProviderSettingTypeString},
    {"is_smart_home_enabled", &kSmartHomeInterface, nullptr, offsetof(KuvoAppConfig, is_smart_home_enabled),
     SettingProviderSettingTypeBool},
    {"is_show_work_only_enabled", &kWorkOnlyInterface, nullptr, offsetof(KuvoAppConfig, is_show_work_only_enabled),
     SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kAppConfigInterface = {nullptr, kAppConfigMembers, std::size(kAppConfigMembers)};

const SettingProviderIntInterface kSortOrderInterface = {nullptr, 0};
const SettingProviderStringInterface kTitleInterface = {nullptr, "", KUVO_TIMER_TITLE_SIZE};
const SettingProviderStringInterface kCardIdInterface = {nullptr, "", KUVO_TIMER_CARD_ID_SIZE};
const SettingProviderSetting kMetadataMembers[] = {
    {"sort_order", &kSortOrderInterface, nullptr, offsetof(KuvoTimerMetadata, sort_order), SettingProviderSettingTypeInt},
    {"title", &kTitleInterface, nullptr, offsetof(KuvoTimerMetadata, title), SettingProviderSettingTypeString},
    {"id", &kCardIdInterface, nullptr, offsetof(KuvoTimerMetadata, card_id), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kMetadataInterface = {nullptr, kMetadataMembers, std::size(kMetadataMembers)};

const SettingProviderSetting kProfileMembers[] = {
    {"app_config", &kAppConfigInterface, nullptr, offsetof(KuvoTimerProfile, app_config), SettingProviderSettingTypeStruct},
    {"timer_config", &kTimerConfigInterface, nullptr, offsetof(KuvoTimerProfile, timer_config),
     SettingProviderSettingTypeCustom},
    {"metadata", &kMetadataInterface, nullptr, offsetof(KuvoTimerProfile, metadata), SettingProviderSettingTypeStruct},
    {"timestamp_ms", &kTimestampInterface, nullptr, offsetof(KuvoTimerProfile, timestamp_ms),
     SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kProfileInterface = {nullptr, kProfileMembers, std::size(kProfileMembers)};

const SettingProviderBoolInterface kDemoInterface = {false};
// The offsets are counted from KuvoTimerSettingsV1, so the object handed to load and save must
// have that layout.
const SettingProviderSetting kSettingsMembers[] = {
    {"profile", &kProfileInterface, nullptr, offsetof(KuvoTimerSettingsV1, profile), SettingProviderSettingTypeStruct},
    {"is_demo_mode_enabled", &kDemoInterface, nullptr, offsetof(KuvoTimerSettingsV1, is_demo_mode_enabled),
     SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kSettingsInterface = {nullptr, kSettingsMembers, std::size(kSettingsMembers)};
// The root stands for the whole struct, so it has no key and its offset is 0.
const SettingProviderSetting kSettingsRoot = {nullptr, &kSettingsInterface, nullptr, 0, SettingProviderSettingTypeStruct};

// ---- Slot defaults --------------------------------------------------------------------------------

KuvoTimerSettingsV1 slot_defaults(KuvoTimerProfileId profile_id) {
    // Zeroing leaves the timestamp at 0 and demo mode off. With a timestamp of 0, a valid profile
    // from a peer with any positive timestamp counts as newer in kuvo_timer_set_profile_internal
    // and replaces these defaults.
    KuvoTimerSettingsV1 settings{};
    KuvoTimerProfile& profile = settings.profile;
    profile.app_config.is_smart_home_enabled = true;
    profile.metadata.sort_order = -1;
    if(profile_id == KuvoTimerProfileIdKuvo) {
        std::strcpy(profile.app_config.theme_name, "kuvo");
        profile.timer_config.mode = KuvoTimerModeInterval;
        profile.timer_config.interval = {1200000, 300000, 3, false};
        std::strcpy(profile.metadata.title, "KUVO");
        std::strcpy(profile.metadata.card_id, "00000000-0000-0000-0000-000000000000");
    } else {
        std::strcpy(profile.app_config.theme_name, "keep_out");
        profile.app_config.is_show_work_only_enabled = true;
        profile.timer_config.mode = KuvoTimerModeInfinite;
        std::strcpy(profile.metadata.title, "ZEN");
        std::strcpy(profile.metadata.card_id, "00000000-0000-0000-0000-000000000001");
    }
    return settings;
}

const char* slot_path(KuvoTimerProfileId profile_id) {
    vexo_check(profile_id < KuvoTimerProfileIdMax);
    return kSlotPaths[profile_id];
}

} // namespace

// Returns true when the settings were replaced, which kuvo_timer_settings_load takes as the sign
// to write them. The replacement covers the whole slot: one unusable part also drops the title,
// the timestamp and the demo flag.
bool kuvo_timer_settings_v1_apply_defaults(KuvoTimerSettingsV1* settings, KuvoTimerProfileId profile_id) {
    vexo_check(settings != nullptr && profile_id < KuvoTimerProfileIdMax);
    // The theme name needs a test of its own below, since kuvo_timer_profile_is_valid looks only
    // at the card id and the timer configuration.
    const KuvoTimerProfile& profile = settings->profile;
    // A profile that is not valid can only come from a damaged or hand-edited file (everything the
    // device writes is valid); taken as it is, an Interval of 0 cycles would never end.
    const bool unset = profile.timer_config.mode == KuvoTimerModeMax || profile.app_config.theme_name[0] == '\0' ||
                       profile.metadata.card_id[0] == '\0' || !kuvo_timer_profile_is_valid(&profile);
    if(unset) {
        *settings = slot_defaults(profile_id);
    }
    return unset;
}

bool kuvo_timer_settings_load(KuvoTimerSettings* settings, KuvoTimerProfileId profile_id) {
    vexo_check(settings != nullptr);
    const char* path = slot_path(profile_id);
    SettingProvider* provider = setting_provider_alloc(path, kSettingsVersion, nullptr, 0);
    // A failed load does not end the function: whatever settings holds afterwards is judged by the
    // defaults step. If defaults are applied, the result of saving them replaces the result of the
    // load, so true means that the slot was read or that its defaults were stored.
    bool written = setting_provider_load(provider, &kSettingsRoot, settings);
    if(kuvo_timer_settings_v1_apply_defaults(settings, profile_id)) {
        VEXO_LOG_I(kTag, "Profile \"%s\" unset, writing its defaults", kuvo_timer_profile_id_name(profile_id));
        written = setting_provider_save(provider, &kSettingsRoot, settings);
    }
    setting_provider_free(provider);
    return written;
}

// Writes the slot as it is, without checking the profile. One that is not valid would be replaced
// by defaults at the next load.
bool kuvo_timer_settings_save(const KuvoTimerSettings* settings, KuvoTimerProfileId profile_id) {
    vexo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(slot_path(profile_id), kSettingsVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kSettingsRoot, settings);
    setting_provider_free(provider);
    return saved;
}
