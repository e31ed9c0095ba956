// The two profile slots as the service keeps them: a peer's profile, the device's own edits
// (presets), and their publication (with its throttle).

#include "kuvo_timer_private.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kProfileTopics[] = {"kuvo/profiles/kuvo", "kuvo/profiles/custom"};
// What a profile without a theme is shown with; stored, so that the slot survives a restart
// (a slot without a theme counts as unset when it is loaded).
constexpr const char* kDefaultTheme = "kuvo";

void publish_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id) {
    const KuvoTimerProfile& profile = timer->settings[profile_id].profile;
    VEXO_LOG_D(KUVO_TIMER_TAG, "Profile changed: \"%s\"\r\n\ttitle:     %s\r\n\tcard id:   %s\r\n\ttimestamp: %llu",
               kuvo_timer_profile_id_name(profile_id), profile.metadata.title, profile.metadata.card_id,
               static_cast<unsigned long long>(profile.timestamp_ms));
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = profile_id;
    event.profile_changed.profile = profile;
    kuvo_timer_publish(timer, &event);
    char* text = kuvo_timer_profile_serialize(&profile);
    vexo_check(text != nullptr);
    (void)mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, kProfileTopics[profile_id], text, std::strlen(text));
    std::free(text);
}

void save_slot(KuvoTimer* timer, KuvoTimerProfileId profile_id) {
    if(!kuvo_timer_settings_save(&timer->settings[profile_id], profile_id)) {
        VEXO_LOG_E(KUVO_TIMER_TAG, "Failed to save profile \"%s\"", kuvo_timer_profile_id_name(profile_id));
    }
}

} // namespace

KuvoTimerSetProfileResult kuvo_timer_set_profile_internal(KuvoTimer* timer, KuvoTimerProfileId profile_id,
                                                          const KuvoTimerProfile* profile) {
    vexo_check(profile_id < KuvoTimerProfileIdMax);
    KuvoTimerProfile& stored = timer->settings[profile_id].profile;
    const int64_t incoming = profile->timestamp_ms;
    const auto stamp = static_cast<unsigned long long>(incoming);
    KuvoTimerSetProfileResult result = KuvoTimerSetProfileResultAccepted;
    if(!kuvo_timer_profile_is_valid(profile)) {
        VEXO_LOG_E(KUVO_TIMER_TAG, "Ignoring invalid profile with timestamp %llu", stamp);
        result = KuvoTimerSetProfileResultRejectedInvalid;
    } else if(incoming < stored.timestamp_ms) {
        VEXO_LOG_D(KUVO_TIMER_TAG, "Ignoring stale profile with timestamp %llu", stamp);
        result = KuvoTimerSetProfileResultRejectedOutdated;
    } else if(incoming == stored.timestamp_ms) {
        VEXO_LOG_D(KUVO_TIMER_TAG, "Ignoring own profile with timestamp %llu", stamp);
        result = KuvoTimerSetProfileResultRejectedOwn;
    } else {
        stored = *profile;
        if(stored.app_config.theme_name[0] == '\0') {
            std::strcpy(stored.app_config.theme_name, kDefaultTheme);
        }
        const int64_t now = kuvo_timer_clock_now_ms();
        if(incoming > now) {
            VEXO_LOG_W(KUVO_TIMER_TAG, "Profile from the future with timestamp %llu", stamp);
            stored.timestamp_ms = now;
        }
    }

    if(result == KuvoTimerSetProfileResultAccepted) {
        save_slot(timer, profile_id);
    }
    // A peer that sent an older profile gets the newer one back.
    if(result == KuvoTimerSetProfileResultAccepted || result == KuvoTimerSetProfileResultRejectedOutdated) {
        kuvo_timer_schedule_publish_profile(timer, profile_id);
    }
    return result;
}

void kuvo_timer_set_preset_internal(KuvoTimer* timer, KuvoTimerProfileId profile_id, const KuvoTimerPreset* preset) {
    vexo_check(profile_id < KuvoTimerProfileIdMax);
    KuvoTimerSettings& slot = timer->settings[profile_id];
    slot.profile.app_config = preset->app_config;
    slot.profile.timer_config = preset->timer_config;
    slot.is_demo_mode_enabled = preset->is_demo_mode_enabled;
    // Always newer than what the slot held, even with the clock set back, so the edit is neither
    // taken for stale by the peers nor undone by their older copy.
    slot.profile.timestamp_ms = std::max(kuvo_timer_clock_now_ms(), slot.profile.timestamp_ms + 1);
    save_slot(timer, profile_id);
    kuvo_timer_schedule_publish_profile(timer, profile_id);
}

void kuvo_timer_schedule_publish_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id) {
    if(timer->profile_update_count[profile_id] == 0) {
        publish_profile(timer, profile_id);
    }
    timer->profile_update_count[profile_id]++;
    vexo_event_loop_timer_start(timer->profile_timer, KUVO_TIMER_THROTTLE_MS);
}

void kuvo_timer_profile_timer_fired(KuvoTimer* timer) {
    for(int slot = 0; slot < KuvoTimerProfileIdMax; slot++) {
        if(timer->profile_update_count[slot] >= 2) {
            publish_profile(timer, static_cast<KuvoTimerProfileId>(slot));
        }
        timer->profile_update_count[slot] = 0;
    }
}
