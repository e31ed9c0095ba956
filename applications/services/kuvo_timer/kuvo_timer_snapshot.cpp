// The snapshot's JSON form and its validity.

#include "kuvo_timer.h"
#include "kuvo_timer_json_private.h"

#include <core/check.h>

#include <cstring>

namespace json = kuvo_timer_json;

namespace {

// Writes a snapshot as JSON, reads it back and checks its limits. The type decides which fields
// are present, while the application configuration goes with every type. The raw functions work on
// an object owned by the caller, which lets the saved state use them, and the text functions wrap
// them in a root of their own. Decoding fills a local snapshot and copies it out only on success.
// Limits are not part of decoding: kuvo_timer_snapshot_is_valid checks them separately.
constexpr const char* kTypeNames[] = {"NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"};

// 24 hours in milliseconds: 24 * 3600 * 1000.
constexpr uint32_t kSimpleMaxMs = 86400000;
// 8 hours in milliseconds: 8 * 3600 * 1000.
constexpr uint32_t kPhaseMaxMs = 28800000;

// What a snapshot without a usable application configuration is shown with.
constexpr KuvoAppConfig kDefaultAppConfig = {"kuvo", true, false};

// The type must already be in range, as it indexes kTypeNames. On failure the body stays half
// filled inside the caller's object, so that object should be dropped and not printed.
bool serialize_body(const KuvoTimerSnapshot* snapshot, cJSON* body) {
    if(!json::add_string(body, "type", kTypeNames[snapshot->type])) {
        return false;
    }
    if(snapshot->type != KuvoTimerSnapshotTypeNotStarted) {
        const KuvoTimerSnapshotCommon& common = snapshot->common;
        if(!json::add_field(body, "card_id", common.card_id, sizeof(common.card_id)) ||
           !json::add_bool(body, "is_paused", common.is_paused)) {
            return false;
        }
    }
    if(snapshot->type == KuvoTimerSnapshotTypeSimple &&
       !json::add_number(body, "time_left_ms", snapshot->simple.time_left_ms)) {
        return false;
    }
    if(snapshot->type == KuvoTimerSnapshotTypeInterval) {
        const KuvoTimerSnapshotInterval& interval = snapshot->interval;
        if(!json::add_number(body, "current_interval", interval.state.index) ||
           !json::add_number(body, "current_interval_time_total_ms", interval.state.time_total_ms) ||
           !json::add_number(body, "current_interval_time_left_ms", interval.state.time_left_ms)) {
            return false;
        }
        cJSON* settings = cJSON_AddObjectToObject(body, "interval_settings");
        // The shared serializer takes a whole timer configuration, so the interval part is wrapped
        // in one with its mode set.
        KuvoTimerConfig config{};
        config.mode = KuvoTimerModeInterval;
        config.interval = interval.config;
        if(settings == nullptr || !kuvo_timer_common_serialize_timer_mode(&config, settings)) {
            return false;
        }
    }
    cJSON* app = cJSON_AddObjectToObject(body, "kuvo_bar_settings");
    return app != nullptr && kuvo_timer_common_serialize_app_config(&snapshot->app_config, app);
}

bool deserialize_body(const cJSON* body, KuvoTimerSnapshot* snapshot) {
    const char* type = json::read_string(body, "type");
    if(type == nullptr) {
        return false;
    }
    // The position in kTypeNames is the enum value, so the two must keep the same order. "SIMPLE"
    // stops the search at 2, and an unknown name runs on to KuvoTimerSnapshotTypeMax and is
    // refused.
    size_t index = 0;
    while(index < KuvoTimerSnapshotTypeMax && std::strcmp(type, kTypeNames[index]) != 0) {
        index++;
    }
    if(index == KuvoTimerSnapshotTypeMax) {
        return false;
    }
    snapshot->type = static_cast<KuvoTimerSnapshotType>(index);
    // A snapshot that has not started carries no card id or pause flag, and both keep the zeros
    // the caller initialized them with.
    if(snapshot->type != KuvoTimerSnapshotTypeNotStarted) {
        const char* card_id = json::read_string(body, "card_id");
        // The length must match exactly because the copy below takes a fixed
        // KUVO_TIMER_CARD_ID_SIZE bytes, terminator included. A shorter id would be read past its
        // end, and a longer one would be stored without its terminator.
        if(card_id == nullptr || std::strlen(card_id) != KUVO_TIMER_CARD_ID_SIZE - 1 ||
           !json::read_bool(body, "is_paused", &snapshot->common.is_paused)) {
            return false;
        }
        std::memcpy(snapshot->common.card_id, card_id, KUVO_TIMER_CARD_ID_SIZE);
    }
    if(snapshot->type == KuvoTimerSnapshotTypeSimple && !json::read_u32(body, "time_left_ms", &snapshot->simple.time_left_ms)) {
        return false;
    }
    if(snapshot->type == KuvoTimerSnapshotTypeInterval) {
        KuvoTimerSnapshotInterval& interval = snapshot->interval;
        if(!json::read_u32(body, "current_interval", &interval.state.index) ||
           !json::read_u32(body, "current_interval_time_total_ms", &interval.state.time_total_ms) ||
           !json::read_u32(body, "current_interval_time_left_ms", &interval.state.time_left_ms)) {
            return false;
        }
        const cJSON* settings = cJSON_GetObjectItemCaseSensitive(body, "interval_settings");
        if(!cJSON_IsObject(settings) || !kuvo_timer_common_deserialize_interval(&interval.config, settings)) {
            return false;
        }
    }
    // Unlike in a profile, application settings that do not decode do not reject the snapshot. The
    // whole configuration is replaced, so no partly decoded fields remain.
    if(!kuvo_timer_common_deserialize_app_config(&snapshot->app_config,
                                                 cJSON_GetObjectItemCaseSensitive(body, "kuvo_bar_settings"))) {
        snapshot->app_config = kDefaultAppConfig;
    }
    return true;
}

} // namespace

const char* kuvo_timer_snapshot_type_name(KuvoTimerSnapshotType type) {
    vexo_check(type < KuvoTimerSnapshotTypeMax);
    return kTypeNames[type];
}

// Adds two members to object: the nested "snapshot" body and, beside it, the timestamp. The
// deserializer looks for them in the same places.
bool kuvo_timer_snapshot_serialize_raw(const KuvoTimerSnapshot* snapshot, cJSON* object) {
    vexo_check(snapshot != nullptr && object != nullptr);
    vexo_check(snapshot->type < KuvoTimerSnapshotTypeMax);
    cJSON* body = cJSON_AddObjectToObject(object, "snapshot");
    return body != nullptr && serialize_body(snapshot, body) &&
           json::add_number(object, "snapshot_timestamp_ms", static_cast<double>(snapshot->timestamp_ms));
}

// The caller owns the returned text, which is null on failure. The null check on the snapshot is
// left to the raw function.
char* kuvo_timer_snapshot_serialize(const KuvoTimerSnapshot* snapshot) {
    cJSON* root = cJSON_CreateObject();
    char* text = root != nullptr && kuvo_timer_snapshot_serialize_raw(snapshot, root) ? json::print(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

bool kuvo_timer_snapshot_deserialize_raw(KuvoTimerSnapshot* out, const cJSON* object) {
    vexo_check(out != nullptr);
    // The lookup may come before the type checks because cJSON returns null for a null object, and
    // cJSON_IsObject is false for null.
    const cJSON* body = cJSON_GetObjectItemCaseSensitive(object, "snapshot");
    KuvoTimerSnapshot snapshot{};
    if(!cJSON_IsObject(object) || !cJSON_IsObject(body) || !deserialize_body(body, &snapshot) ||
       !json::read_i64(object, "snapshot_timestamp_ms", &snapshot.timestamp_ms)) {
        return false;
    }
    *out = snapshot;
    return true;
}

bool kuvo_timer_snapshot_deserialize(KuvoTimerSnapshot* out, const char* text, size_t length) {
    vexo_check(out != nullptr);
    cJSON* root = json::parse_object(text, length);
    const bool decoded = root != nullptr && kuvo_timer_snapshot_deserialize_raw(out, root);
    cJSON_Delete(root);
    return decoded;
}

bool kuvo_timer_snapshot_is_valid(const KuvoTimerSnapshot* snapshot) {
    vexo_check(snapshot != nullptr);
    switch(snapshot->type) {
    // There is no card id to check here, since this type is written and read without one.
    case KuvoTimerSnapshotTypeNotStarted:
        return true;
    case KuvoTimerSnapshotTypeInfinite:
        return kuvo_timer_common_is_valid_card_id(snapshot->common.card_id);
    case KuvoTimerSnapshotTypeSimple:
        return kuvo_timer_common_is_valid_card_id(snapshot->common.card_id) &&
               snapshot->simple.time_left_ms <= kSimpleMaxMs;
    case KuvoTimerSnapshotTypeInterval: {
        // Decoding stores the card id through snapshot->common and it is read here through
        // interval.common, so the two must share storage. The interval configuration is checked
        // before its cycle count is used for the index limit. With 3 cycles the limit is 2 * 3 - 1
        // = 5, so indexes 0 to 4 pass. The time left must fit both the phase's own total and the 8
        // hour limit.
        const KuvoTimerSnapshotInterval& interval = snapshot->interval;
        // Beyond the last phase of its own cycles the index would have the timer's progress
        // widgets show phases that do not exist.
        return kuvo_timer_common_is_valid_card_id(interval.common.card_id) &&
               kuvo_timer_common_is_valid_interval(&interval.config) &&
               interval.state.index < 2 * interval.config.cycles_count - 1 &&
               interval.state.time_left_ms <= interval.state.time_total_ms &&
               interval.state.time_left_ms <= kPhaseMaxMs;
    }
    default:
        return false;
    }
}
