// The profile's JSON form and its validity.

#include "kuvo_timer.h"
#include "kuvo_timer_json_private.h"

#include <core/check.h>

#include <cstring>

namespace json = kuvo_timer_json;

namespace {

// Turns a profile into JSON text and back, and checks it against the shared card id and timer
// config rules. The public functions create and delete the cJSON tree, while the helpers fill it
// or read from it. Decoding works on a local profile that replaces the caller's once the whole
// text has been accepted. It does not run kuvo_timer_profile_is_valid, so a caller that takes a
// profile from outside has to make that check itself.
constexpr const char* kProfileNames[] = {"kuvo", "custom"};

bool serialize_into(const KuvoTimerProfile* profile, cJSON* root) {
    if(!json::add_number(root, "sort_order", profile->metadata.sort_order) ||
       !json::add_field(root, "title", profile->metadata.title, sizeof(profile->metadata.title)) ||
       !json::add_field(root, "id", profile->metadata.card_id, sizeof(profile->metadata.card_id))) {
        return false;
    }
    cJSON* timer = cJSON_AddObjectToObject(root, "timer_settings");
    cJSON* app = cJSON_AddObjectToObject(root, "kuvo_bar_settings");
    // Either object can be null when cJSON cannot allocate it, so both are tested before being
    // filled. They already belong to root and are deleted with it. A JSON number is held as a
    // double, which keeps millisecond stamps exact up to 2^53.
    return timer != nullptr && app != nullptr && kuvo_timer_common_serialize_timer_mode(&profile->timer_config, timer) &&
           kuvo_timer_common_serialize_app_config(&profile->app_config, app) &&
           json::add_number(root, "profile_timestamp_ms", static_cast<double>(profile->timestamp_ms));
}

bool deserialize_from(const cJSON* root, KuvoTimerProfile* profile) {
    const char* title = json::read_string(root, "title");
    const char* id = json::read_string(root, "id");
    if(!json::read_i32(root, "sort_order", &profile->metadata.sort_order) || title == nullptr || id == nullptr) {
        return false;
    }
    // A longer id is not cut down to a valid-looking one.
    if(std::strlen(id) >= sizeof(profile->metadata.card_id)) {
        return false;
    }
    json::copy_cut(profile->metadata.title, sizeof(profile->metadata.title), title);
    json::copy_cut(profile->metadata.card_id, sizeof(profile->metadata.card_id), id);
    if(!kuvo_timer_common_deserialize_timer_mode(
           &profile->timer_config, cJSON_GetObjectItemCaseSensitive(root, "timer_settings"))) {
        return false;
    }
    // Absent or null settings are accepted and leave app_config zeroed, so the theme name is empty
    // and kuvo_timer_set_profile_internal puts in its default. Settings that are present but do
    // not decode reject the whole profile.
    const cJSON* app = cJSON_GetObjectItemCaseSensitive(root, "kuvo_bar_settings");
    if(app != nullptr && !cJSON_IsNull(app) && !kuvo_timer_common_deserialize_app_config(&profile->app_config, app)) {
        return false;
    }
    return json::read_i64(root, "profile_timestamp_ms", &profile->timestamp_ms);
}

} // namespace

const char* kuvo_timer_profile_id_name(KuvoTimerProfileId profile_id) {
    vexo_check(profile_id < KuvoTimerProfileIdMax);
    return kProfileNames[profile_id];
}

// The caller owns the returned text and releases it with std::free. Null means that building or
// printing the tree failed.
char* kuvo_timer_profile_serialize(const KuvoTimerProfile* profile) {
    vexo_check(profile != nullptr);
    cJSON* root = cJSON_CreateObject();
    char* text = root != nullptr && serialize_into(profile, root) ? json::print(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

bool kuvo_timer_profile_deserialize(KuvoTimerProfile* out, const char* text, size_t length) {
    vexo_check(out != nullptr);
    cJSON* root = json::parse_object(text, length);
    if(root == nullptr) {
        return false;
    }
    KuvoTimerProfile profile{};
    const bool decoded = deserialize_from(root, &profile);
    cJSON_Delete(root);
    if(decoded) {
        *out = profile;
    }
    return decoded;
}

bool kuvo_timer_profile_is_valid(const KuvoTimerProfile* profile) {
    vexo_check(profile != nullptr);
    return kuvo_timer_common_is_valid_card_id(profile->metadata.card_id) &&
           kuvo_timer_common_is_valid_timer_config(&profile->timer_config);
}
