// The service's request handlers, in the order of KuvoTimerApiMessageType.

#include "kuvo_timer_private.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>

namespace {

// Lower bound of what Add Time leaves on the clock, and also the length given to an Infinite timer
// when it becomes a Simple one.
constexpr int64_t kAddedMinS = 300;
constexpr int64_t kAddedMaxS = 86400;
// An Interval phase may not outgrow what a snapshot of it may carry, or a restart would refuse
// the device's own saved timer.
constexpr int64_t kAddedIntervalMaxS = 28800;

// Settings are loaded from Idle alone. A Start during a phase resumes it with the configuration
// already in use, and the requested profile id is ignored.
void handle_start(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    if(timer->state == KuvoTimerStateIdle) {
        kuvo_timer_apply_profile_settings(timer, data->start.profile_id);
    }
    kuvo_timer_start_or_resume(timer);
}

void handle_stop(KuvoTimer* timer, KuvoTimerApiMessageData*) {
    kuvo_timer_stop_internal(timer);
}

void infinite_to_simple(KuvoTimer* timer) {
    // The mode has to change before kuvo_timer_start_timer, which starts the poll timer only when
    // the mode is not Infinite; in the other order the new time would not count down.
    timer->timer_config.mode = KuvoTimerModeSimple;
    timer->time_remaining_s = kAddedMinS;
    timer->time_elapsed_s = 0;
    kuvo_timer_start_timer(timer);
    kuvo_timer_notify_initial_state(timer);
    // Else the saved state and the peers would keep an Infinite timer that no longer runs.
    kuvo_timer_capture_and_publish(timer);
}

void handle_add_time(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    const int32_t minutes = data->add_time.time_minutes;
    // Zero must be turned away here, since it would become the divisor of the remainder below.
    if(!timer->is_timer_running || minutes == 0) {
        return;
    }
    if(timer->timer_config.mode == KuvoTimerModeInfinite) {
        if(minutes > 0) {
            infinite_to_simple(timer);
        }
        return;
    }
    const int64_t increment = 60 * static_cast<int64_t>(minutes);
    const int64_t remaining = timer->time_remaining_s;
    // With less than 300 s left the clamp below would lengthen a phase on a request to shorten it:
    // 200 s minus one minute would come out as 300.
    if(increment < 0 && remaining < kAddedMinS) {
        return;
    }
    // Time snaps to multiples of the increment. With 1000 s left and a step of five minutes the
    // offset is 100: adding gives 1000 + 300 - 100 = 1200, subtracting gives 1000 - 100 = 900.
    // With 900 s left the offset is 0 and the full step applies, to 1200 or 600.
    const int64_t offset = remaining % increment;
    int64_t adjusted = remaining + increment;
    if(offset != 0) {
        adjusted = increment > 0 ? remaining + increment - offset : remaining - offset;
    }
    const int64_t ceiling = timer->timer_config.mode == KuvoTimerModeInterval ? kAddedIntervalMaxS : kAddedMaxS;
    // A large step back stops at the lower bound: with 900 s left, minus an hour gives an offset
    // of 900 and an adjusted time of 0, which is raised to 300.
    timer->time_remaining_s = static_cast<uint32_t>(std::clamp(adjusted, kAddedMinS, ceiling));
    kuvo_timer_start_timer(timer);
    kuvo_timer_publish_tick(timer);
    kuvo_timer_capture_and_publish(timer);
    VEXO_LOG_I(KUVO_TIMER_TAG, "Interval override");
}

void handle_toggle(KuvoTimer* timer, KuvoTimerApiMessageData*) {
    kuvo_timer_toggle_internal(timer);
}

void handle_skip(KuvoTimer* timer, KuvoTimerApiMessageData*) {
    kuvo_timer_skip_internal(timer);
}

void handle_finalize(KuvoTimer* timer, KuvoTimerApiMessageData*) {
    // kuvo_timer_update takes no snapshot when the last phase runs out, so this request records
    // the Idle state afterwards; during a phase it does nothing.
    if(timer->state != KuvoTimerStateIdle) {
        return;
    }
    kuvo_timer_capture_and_publish(timer);
    VEXO_LOG_I(KUVO_TIMER_TAG, "Finalized");
}

void handle_get_run_info(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    KuvoTimerRunInfo* info = data->get_run_info.run_info;
    info->state = timer->state;
    info->config = timer->timer_config;
    info->current_interval_idx = timer->current_interval_index;
}

void handle_get_snapshot(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    *data->get_snapshot.snapshot = timer->last_known_snapshot;
}

void handle_set_snapshot(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    kuvo_timer_apply_snapshot(timer, &data->set_snapshot.snapshot);
}

void handle_get_profile(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    vexo_check(data->get_profile.profile_id < KuvoTimerProfileIdMax);
    *data->get_profile.profile = timer->settings[data->get_profile.profile_id].profile;
}

void handle_set_profile(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    kuvo_timer_set_profile_internal(timer, data->set_profile.profile_id, &data->set_profile.profile);
}

void handle_get_preset(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    vexo_check(data->get_preset.profile_id < KuvoTimerProfileIdMax);
    const KuvoTimerSettings& slot = timer->settings[data->get_preset.profile_id];
    KuvoTimerPreset* preset = data->get_preset.preset;
    preset->app_config = slot.profile.app_config;
    preset->timer_config = slot.profile.timer_config;
    preset->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

void handle_set_preset(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    kuvo_timer_set_preset_internal(timer, data->set_preset.profile_id, &data->set_preset.preset);
}

void handle_matter(KuvoTimer* timer, KuvoTimerApiMessageData* data) {
    kuvo_timer_smart_home_handle_switch_state(timer, data->handle_matter.switch_state);
}

} // namespace

// The message type is the index, so a new type needs its handler at the same position. An
// initializer with too few entries still compiles and leaves null pointers at the end.
const KuvoTimerApiMessageHandler kuvo_timer_api_message_handlers[KuvoTimerApiMessageTypeMax] = {
    handle_start,       handle_stop,        handle_add_time,    handle_toggle,       handle_skip,
    handle_finalize,    handle_get_run_info, handle_get_snapshot, handle_set_snapshot, handle_get_profile,
    handle_set_profile, handle_get_preset,  handle_set_preset,  handle_matter,
};
