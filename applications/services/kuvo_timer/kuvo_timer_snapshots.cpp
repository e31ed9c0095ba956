// Snapshots of the running timer: capture, publication (with its throttle), the saved state, and
// a peer's snapshot taking over the timer.

#include "kuvo_timer_private.h"

#include <core/check.h>
#include <core/log.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSnapshotTopic = "kuvo/snapshot";

// The file follows the newest snapshot both ways: a clock set back must not keep an old timer
// saved. The copy in memory changes only when the file did, so a failed write is tried again at
// the next publication.
void store_saved_state(KuvoTimer* timer) {
    if(timer->last_known_snapshot.timestamp_ms == timer->saved_state.snapshot.timestamp_ms) {
        return;
    }
    KuvoTimerSavedState state{timer->last_known_snapshot};
    if(kuvo_timer_saved_state_save(&state)) {
        timer->saved_state = state;
    } else {
        VEXO_LOG_E(KUVO_TIMER_TAG, "Failed to save the timer state");
    }
}

void publish_last_known_snapshot(KuvoTimer* timer) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeSnapshotCreated;
    event.snapshot_created.snapshot = timer->last_known_snapshot;
    kuvo_timer_publish(timer, &event);
    char* text = kuvo_timer_snapshot_serialize(&timer->last_known_snapshot);
    vexo_check(text != nullptr);
    // A client that is not linked drops it; the next change publishes again.
    (void)mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, text, std::strlen(text));
    std::free(text);
    store_saved_state(timer);
}

} // namespace

void kuvo_timer_capture_snapshot(KuvoTimer* timer) {
    KuvoTimerSnapshot& snapshot = timer->last_known_snapshot;
    snapshot.timestamp_ms = kuvo_timer_clock_now_ms();
    if(timer->state == KuvoTimerStateIdle) {
        snapshot.type = KuvoTimerSnapshotTypeNotStarted;
    } else {
        switch(timer->timer_config.mode) {
        case KuvoTimerModeInfinite:
            snapshot.type = KuvoTimerSnapshotTypeInfinite;
            break;
        case KuvoTimerModeSimple:
            snapshot.type = KuvoTimerSnapshotTypeSimple;
            snapshot.simple.time_left_ms = timer->time_remaining_s * 1000;
            break;
        case KuvoTimerModeInterval:
            snapshot.type = KuvoTimerSnapshotTypeInterval;
            snapshot.interval.state.index = timer->current_interval_index;
            snapshot.interval.state.time_left_ms = timer->time_remaining_s * 1000;
            snapshot.interval.state.time_total_ms = (timer->time_remaining_s + timer->time_elapsed_s) * 1000;
            snapshot.interval.config = timer->timer_config.interval;
            break;
        default:
            vexo_crash("Invalid KuvoTimerMode value");
        }
        std::memcpy(snapshot.common.card_id, timer->card_id, sizeof(snapshot.common.card_id));
        snapshot.common.is_paused = !timer->is_timer_running;
    }
    snapshot.app_config = timer->app_config;
    VEXO_LOG_D(KUVO_TIMER_TAG, "Snapshot created with timestamp: %llu",
               static_cast<unsigned long long>(snapshot.timestamp_ms));
}

void kuvo_timer_schedule_publish_last_known_snapshot(KuvoTimer* timer) {
    if(timer->snapshot_update_count == 0) {
        publish_last_known_snapshot(timer);
    }
    timer->snapshot_update_count++;
    vexo_event_loop_timer_start(timer->snapshot_timer, KUVO_TIMER_THROTTLE_MS);
}

void kuvo_timer_snapshot_timer_fired(KuvoTimer* timer) {
    if(timer->snapshot_update_count >= 2) {
        publish_last_known_snapshot(timer);
    }
    timer->snapshot_update_count = 0;
}

void kuvo_timer_capture_and_publish(KuvoTimer* timer) {
    kuvo_timer_capture_snapshot(timer);
    kuvo_timer_schedule_publish_last_known_snapshot(timer);
}

void kuvo_timer_apply_snapshot(KuvoTimer* timer, const KuvoTimerSnapshot* incoming) {
    KuvoTimerSnapshot snapshot = *incoming;
    const auto stamp = static_cast<unsigned long long>(snapshot.timestamp_ms);
    if(snapshot.timestamp_ms <= timer->last_known_snapshot.timestamp_ms) {
        VEXO_LOG_D(KUVO_TIMER_TAG, "Ignoring stale/own snapshot with timestamp %llu", stamp);
        return;
    }
    if(!kuvo_timer_snapshot_is_valid(&snapshot)) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "Ignoring invalid snapshot with timestamp %llu", stamp);
        return;
    }
    // A stamp from the future would catch up time that has not passed and outrank every later
    // change of ours; it is taken as of now, as profiles are.
    const int64_t now = kuvo_timer_clock_now_ms();
    if(snapshot.timestamp_ms > now) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "Snapshot from the future with timestamp %llu", stamp);
        snapshot.timestamp_ms = now;
    }

    kuvo_timer_stop_timer(timer);
    switch(snapshot.type) {
    case KuvoTimerSnapshotTypeNotStarted:
        timer->timer_config.mode = KuvoTimerModeMax;
        timer->state = KuvoTimerStateIdle;
        break;
    case KuvoTimerSnapshotTypeInfinite:
        timer->timer_config.mode = KuvoTimerModeInfinite;
        timer->state = KuvoTimerStateWork;
        break;
    case KuvoTimerSnapshotTypeSimple:
        timer->timer_config.mode = KuvoTimerModeSimple;
        timer->state = KuvoTimerStateWork;
        timer->time_elapsed_s = 0;
        timer->time_remaining_s = snapshot.simple.time_left_ms / 1000;
        break;
    case KuvoTimerSnapshotTypeInterval: {
        const KuvoTimerSnapshotInterval& interval = snapshot.interval;
        timer->timer_config.mode = KuvoTimerModeInterval;
        timer->timer_config.interval = interval.config;
        timer->current_interval_index = interval.state.index;
        timer->state = interval.state.index % 2 == 0 ? KuvoTimerStateWork : KuvoTimerStateRest;
        timer->time_elapsed_s = (interval.state.time_total_ms - interval.state.time_left_ms) / 1000;
        timer->time_remaining_s = interval.state.time_left_ms / 1000;
        break;
    }
    default:
        vexo_crash("Invalid KuvoTimerSnapshotType value");
    }

    timer->last_known_snapshot = snapshot;
    std::memcpy(timer->card_id, snapshot.common.card_id, sizeof(timer->card_id));
    timer->app_config = snapshot.app_config;

    if(timer->state != KuvoTimerStateIdle) {
        if(!snapshot.common.is_paused) {
            kuvo_timer_start_timer(timer);
        }
        // Counting from the snapshot's moment: the first poll catches up every second since,
        // phase ends included.
        timer->prev_tick_timestamp_ms = snapshot.timestamp_ms;
        kuvo_timer_start_app(timer, &timer->app_config);
        kuvo_timer_notify_initial_state(timer);
    } else {
        kuvo_timer_publish_state_changed(timer);
        kuvo_timer_exit_app(timer);
    }
    kuvo_timer_schedule_publish_last_known_snapshot(timer);
}
