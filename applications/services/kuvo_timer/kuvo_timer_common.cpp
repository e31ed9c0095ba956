// The pieces that the profile and snapshot forms share: timer configurations, the application
// configuration and card ids.

#include "kuvo_timer.h"
#include "kuvo_timer_json_private.h"

#include <core/check.h>

#include <cstring>

namespace json = kuvo_timer_json;

namespace {

// Converts timer and application configurations to and from JSON objects, and checks
// configurations and card ids against fixed limits. Each reader fills a local copy and assigns it
// to the caller's structure only after the last key was read, so a failed read leaves the old
// value whole. The mode functions pick the union member by `mode` and pass it to the matching
// simple or interval function. Reading checks no limits, so a decoded configuration still has to
// go through the validity checks. This table is indexed by the mode constants, so its order must
// follow theirs.
constexpr const char* kModeNames[] = {"INFINITE", "SIMPLE", "INTERVAL"};

// 24 h x 3,600,000 ms.
constexpr uint32_t kSimpleMaxMs = 86400000;
// 5 min x 60,000 ms; the upper bound below is 8 h x 3,600,000 ms.
constexpr uint32_t kPhaseMinMs = 300000;
constexpr uint32_t kPhaseMaxMs = 28800000;
constexpr uint32_t kCyclesMin = 2;
// The longest run stays within 32 bits of milliseconds: 35 cycles make 69 phases, and 69 x
// 28,800,000 is 1,987,200,000.
constexpr uint32_t kCyclesMax = 35;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool kuvo_timer_common_serialize_simple(const KuvoTimerSimpleConfig* config, cJSON* object) {
    vexo_check(config != nullptr && object != nullptr);
    return json::add_number(object, "total_time_ms", config->total_time_ms);
}

bool kuvo_timer_common_deserialize_simple(KuvoTimerSimpleConfig* out, const cJSON* object) {
    vexo_check(out != nullptr);
    KuvoTimerSimpleConfig config{};
    if(!json::read_u32(object, "total_time_ms", &config.total_time_ms)) {
        return false;
    }
    *out = config;
    return true;
}

bool kuvo_timer_common_serialize_interval(const KuvoTimerIntervalConfig* config, cJSON* object) {
    vexo_check(config != nullptr && object != nullptr);
    // The order of the operands is the order of the keys in the text. The chain stops at the first
    // failure and leaves the keys already added in `object`, so after false the object is
    // incomplete.
    return json::add_number(object, "interval_work_ms", config->work_time_ms) &&
           json::add_number(object, "interval_rest_ms", config->rest_time_ms) &&
           json::add_number(object, "interval_work_cycles_count", config->cycles_count) &&
           json::add_bool(object, "is_autostart_enabled", config->is_autostart_enabled);
}

bool kuvo_timer_common_deserialize_interval(KuvoTimerIntervalConfig* out, const cJSON* object) {
    vexo_check(out != nullptr);
    KuvoTimerIntervalConfig config{};
    if(!json::read_u32(object, "interval_work_ms", &config.work_time_ms) ||
       !json::read_u32(object, "interval_rest_ms", &config.rest_time_ms) ||
       !json::read_u32(object, "interval_work_cycles_count", &config.cycles_count) ||
       !json::read_bool(object, "is_autostart_enabled", &config.is_autostart_enabled)) {
        return false;
    }
    *out = config;
    return true;
}

bool kuvo_timer_common_serialize_timer_mode(const KuvoTimerConfig* config, cJSON* object) {
    vexo_check(config != nullptr && object != nullptr);
    switch(config->mode) {
    case KuvoTimerModeInfinite:
        return json::add_string(object, "type", kModeNames[config->mode]);
    case KuvoTimerModeSimple:
        return json::add_string(object, "type", kModeNames[config->mode]) &&
               kuvo_timer_common_serialize_simple(&config->simple, object);
    case KuvoTimerModeInterval:
        return json::add_string(object, "type", kModeNames[config->mode]) &&
               kuvo_timer_common_serialize_interval(&config->interval, object);
    // The unset mode succeeds without adding a key. The reader below refuses such an object,
    // because it has no "type".
    case KuvoTimerModeMax:
        return true;
    // The mode is a plain byte, so values from 4 to 255 can get here; they must not index the name
    // table.
    default:
        return false;
    }
}

bool kuvo_timer_common_deserialize_timer_mode(KuvoTimerConfig* out, const cJSON* object) {
    vexo_check(out != nullptr);
    const char* type = json::read_string(object, "type");
    if(type == nullptr) {
        return false;
    }
    KuvoTimerConfig config{};
    // The comparison is exact, including case: "simple" is refused.
    if(std::strcmp(type, kModeNames[KuvoTimerModeInfinite]) == 0) {
        config.mode = KuvoTimerModeInfinite;
    } else if(std::strcmp(type, kModeNames[KuvoTimerModeSimple]) == 0) {
        config.mode = KuvoTimerModeSimple;
        if(!kuvo_timer_common_deserialize_simple(&config.simple, object)) {
            return false;
        }
    } else if(std::strcmp(type, kModeNames[KuvoTimerModeInterval]) == 0) {
        config.mode = KuvoTimerModeInterval;
        // Reads into the local copy's union, so a missing interval key cannot leave `out` with a
        // new mode and old lengths.
        if(!kuvo_timer_common_deserialize_interval(&config.interval, object)) {
            return false;
        }
    } else {
        return false;
    }
    *out = config;
    return true;
}

bool kuvo_timer_common_serialize_app_config(const KuvoAppConfig* config, cJSON* object) {
    vexo_check(config != nullptr && object != nullptr);
    return json::add_field(object, "theme", config->theme_name, sizeof(config->theme_name)) &&
           json::add_bool(object, "show_work_phase_only", config->is_show_work_only_enabled) &&
           json::add_bool(object, "trigger_smart_home", config->is_smart_home_enabled);
}

bool kuvo_timer_common_deserialize_app_config(KuvoAppConfig* out, const cJSON* object) {
    vexo_check(out != nullptr);
    if(!cJSON_IsObject(object)) {
        return false;
    }
    const char* theme = json::read_string(object, "theme");
    KuvoAppConfig config{};
    if(theme == nullptr || !json::read_bool(object, "show_work_phase_only", &config.is_show_work_only_enabled) ||
       !json::read_bool(object, "trigger_smart_home", &config.is_smart_home_enabled)) {
        return false;
    }
    // Cutting a long theme is not a failure; an empty one is accepted here as well.
    json::copy_cut(config.theme_name, sizeof(config.theme_name), theme);
    *out = config;
    return true;
}

bool kuvo_timer_common_is_valid_simple(const KuvoTimerSimpleConfig* config) {
    vexo_check(config != nullptr);
    // Only the upper end is checked, so a length of 0 passes.
    return config->total_time_ms <= kSimpleMaxMs;
}

bool kuvo_timer_common_is_valid_interval(const KuvoTimerIntervalConfig* config) {
    vexo_check(config != nullptr);
    return config->cycles_count >= kCyclesMin && config->cycles_count <= kCyclesMax &&
           config->work_time_ms >= kPhaseMinMs && config->work_time_ms <= kPhaseMaxMs &&
           config->rest_time_ms >= kPhaseMinMs && config->rest_time_ms <= kPhaseMaxMs;
}

bool kuvo_timer_common_is_valid_timer_config(const KuvoTimerConfig* config) {
    vexo_check(config != nullptr);
    switch(config->mode) {
    case KuvoTimerModeInfinite:
        return true;
    case KuvoTimerModeSimple:
        return kuvo_timer_common_is_valid_simple(&config->simple);
    case KuvoTimerModeInterval:
        return kuvo_timer_common_is_valid_interval(&config->interval);
    // KuvoTimerModeMax ends here too: an unset mode can be written but is not valid.
    default:
        return false;
    }
}

bool kuvo_timer_common_is_valid_card_id(const char* card_id) {
    vexo_check(card_id != nullptr);
    for(size_t i = 0; i < KUVO_TIMER_CARD_ID_SIZE - 1; i++) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // A terminator is neither a dash nor a hexadecimal digit, so a short text fails at its own
        // end and nothing behind it is read; an empty text fails at index 0.
        if(dash ? card_id[i] != '-' : !is_hex_digit(card_id[i])) {
            return false;
        }
    }
    // Reached only after 36 matching characters; a longer text fails here.
    return card_id[KUVO_TIMER_CARD_ID_SIZE - 1] == '\0';
}
