// "/data/state.json": the newest snapshot, kept across restarts.

#include "kuvo_timer.h"

#include <core/check.h>
#include <setting_provider.h>

#include <cstddef>
#include <iterator>

namespace {

// Loads and saves the saved state through the setting provider, with a schema of one raw member
// whose callbacks pass the work on to the snapshot's own JSON functions. Each call allocates a
// provider, uses it once and frees it, so nothing stays open between calls. Both directions walk
// the same kStateRoot with the same version, which keeps what is written readable.
constexpr const char* kPath = "/data/state.json";
constexpr int kSettingsVersion = 1;

bool snapshot_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    return kuvo_timer_snapshot_serialize_raw(static_cast<const KuvoTimerSnapshot*>(value), object);
}

bool snapshot_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    return kuvo_timer_snapshot_deserialize_raw(static_cast<KuvoTimerSnapshot*>(value), item);
}

// Dashes at 8, 13, 18 and 23 give groups of 8, 4, 4 and 4 zeros, then the rest. The loop stops one
// short of the array, so the last byte keeps its zero from the initializer and ends the string.
KuvoTimerSnapshot default_snapshot() {
    KuvoTimerSnapshot snapshot{};
    snapshot.type = KuvoTimerSnapshotTypeNotStarted;
    for(size_t i = 0; i < KUVO_TIMER_CARD_ID_SIZE - 1; i++) {
        snapshot.common.card_id[i] = i == 8 || i == 13 || i == 18 || i == 23 ? '-' : '0';
    }
    return snapshot;
}

// The interface below keeps the address of this object, so it must live as long as the program.
const KuvoTimerSnapshot kDefaultSnapshot = default_snapshot();
const SettingProviderRawInterface kSnapshotInterface = {
    nullptr, snapshot_serialize, snapshot_deserialize, &kDefaultSnapshot, sizeof(KuvoTimerSnapshot)};
const SettingProviderSetting kStateMembers[] = {
    {"snapshot", &kSnapshotInterface, nullptr, offsetof(KuvoTimerSavedState, snapshot), SettingProviderSettingTypeRaw},
};
const SettingProviderStructInterface kStateInterface = {nullptr, kStateMembers, std::size(kStateMembers)};
const SettingProviderSetting kStateRoot = {nullptr, &kStateInterface, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

bool kuvo_timer_saved_state_load(KuvoTimerSavedState* state) {
    vexo_check(state != nullptr);
    SettingProvider* provider = setting_provider_alloc(kPath, kSettingsVersion, nullptr, 0);
    const bool loaded = setting_provider_load(provider, &kStateRoot, state);
    setting_provider_free(provider);
    return loaded;
}

bool kuvo_timer_saved_state_save(const KuvoTimerSavedState* state) {
    vexo_check(state != nullptr);
    SettingProvider* provider = setting_provider_alloc(kPath, kSettingsVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kStateRoot, state);
    setting_provider_free(provider);
    return saved;
}
