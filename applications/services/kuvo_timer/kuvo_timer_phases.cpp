// Counting time and moving from phase to phase, and the events that tell the world.

#include "kuvo_timer_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/pubsub.h>

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kStateNames[] = {"Idle", "Work", "Rest"};
// mode_log_name uses KuvoTimerModeMax itself as an index for values out of range, so the name of a
// new mode goes before the last entry.
constexpr const char* kModeLogNames[] = {"Infinite", "Simple", "Interval", "None"};

// Reads the state already entered, so kuvo_timer_next_state sets that first. Milliseconds are cut
// to whole seconds: 90500 ms gives 90. Infinite gets 0, which is not counted down because its poll
// timer is not started.
uint32_t calc_remaining_time(const KuvoTimer* timer) {
    switch(timer->timer_config.mode) {
    case KuvoTimerModeInfinite:
        return 0;
    case KuvoTimerModeSimple:
        if(timer->state != KuvoTimerStateWork) {
            vexo_crash("Invalid timer state in simple mode");
        }
        return timer->timer_config.simple.total_time_ms / 1000;
    case KuvoTimerModeInterval:
        if(timer->state == KuvoTimerStateWork) {
            return timer->timer_config.interval.work_time_ms / 1000;
        }
        if(timer->state == KuvoTimerStateRest) {
            return timer->timer_config.interval.rest_time_ms / 1000;
        }
        vexo_crash("Invalid timer state in interval mode");
    default:
        vexo_crash("Invalid KuvoTimerMode value");
    }
}

// Works on the state being left: leaving Idle gives 0 for the first phase, and each later Interval
// phase adds one. It counts phases, not cycles.
uint32_t calc_interval_index(const KuvoTimer* timer) {
    if(timer->state != KuvoTimerStateIdle && timer->timer_config.mode == KuvoTimerModeInterval) {
        return timer->current_interval_index + 1;
    }
    return 0;
}

// On the index already advanced: a run of N cycles is work, rest, ..., work (2N - 1 phases).
KuvoTimerState calc_next_state(const KuvoTimer* timer) {
    const bool interval = timer->timer_config.mode == KuvoTimerModeInterval;
    switch(timer->state) {
    case KuvoTimerStateIdle:
        return KuvoTimerStateWork;
    case KuvoTimerStateWork:
        // With 3 cycles the limit is 5. Leaving the work phases advances the index to 1, 3 and 5;
        // the first two lead to rest, and 5 ends the run in Idle.
        return interval && timer->current_interval_index < 2 * timer->timer_config.interval.cycles_count - 1
                   ? KuvoTimerStateRest
                   : KuvoTimerStateIdle;
    case KuvoTimerStateRest:
        if(!interval) {
            vexo_crash("Invalid timer mode in rest state");
        }
        return KuvoTimerStateWork;
    default:
        vexo_crash("Invalid KuvoTimerState value");
    }
}

// Demo mode steps by the remaining time so that a phase of any length passes in about a minute.
uint32_t calc_increment(const KuvoTimer* timer) {
    if(!timer->is_demo_mode_enabled) {
        return 1;
    }
    // The step exceeds the remaining time only when that is 0. A phase of 1500 s takes 24 steps of
    // 60, then 30, 15, two of 5 and five of 1: 33 steps to reach 0.
    const uint32_t remaining = timer->time_remaining_s;
    if(remaining > 60) {
        return 60;
    }
    if(remaining > 30) {
        return 30;
    }
    if(remaining > 15) {
        return 15;
    }
    return remaining > 5 ? 5 : 1;
}

const char* mode_log_name(KuvoTimerMode mode) {
    return kModeLogNames[mode < KuvoTimerModeMax ? mode : static_cast<KuvoTimerMode>(KuvoTimerModeMax)];
}

} // namespace

const char* kuvo_timer_state_name(KuvoTimerState state) {
    return state < KuvoTimerStateMax ? kStateNames[state] : "?";
}

void kuvo_timer_publish(KuvoTimer* timer, const KuvoTimerEvent* event) {
    vexo_pubsub_publish(timer->event_pubsub, event);
}

void kuvo_timer_publish_tick(KuvoTimer* timer) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeTick;
    event.tick.time_elapsed_s = timer->time_elapsed_s;
    event.tick.time_remaining_s = timer->time_remaining_s;
    kuvo_timer_publish(timer, &event);
}

void kuvo_timer_publish_mode_changed(KuvoTimer* timer) {
    VEXO_LOG_D(KUVO_TIMER_TAG, "New mode: %s", mode_log_name(timer->timer_config.mode));
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeModeChanged;
    event.mode_changed.mode = timer->timer_config.mode;
    kuvo_timer_publish(timer, &event);
}

void kuvo_timer_publish_state_changed(KuvoTimer* timer) {
    VEXO_LOG_D(KUVO_TIMER_TAG, "New state: %s", kuvo_timer_state_name(timer->state));
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeStateChanged;
    event.state_changed.state = timer->state;
    kuvo_timer_publish(timer, &event);
}

void kuvo_timer_publish_interval_ended(KuvoTimer* timer, bool is_forced) {
    VEXO_LOG_D(KUVO_TIMER_TAG, "Interval ended: %s", is_forced ? "forced" : "by time");
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeIntervalEnded;
    event.interval_ended.is_forced = is_forced;
    kuvo_timer_publish(timer, &event);
}

// The flag is derived from is_timer_running, so the timer has to be started or stopped before this
// is called.
void kuvo_timer_publish_paused(KuvoTimer* timer) {
    const bool paused = !timer->is_timer_running;
    VEXO_LOG_D(KUVO_TIMER_TAG, "%s: %s", paused ? "Paused" : "Resumed", kuvo_timer_state_name(timer->state));
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypePaused;
    event.paused.is_paused = paused;
    kuvo_timer_publish(timer, &event);
}

void kuvo_timer_notify_initial_state(KuvoTimer* timer) {
    kuvo_timer_publish_mode_changed(timer);
    kuvo_timer_publish_tick(timer);
    kuvo_timer_publish_state_changed(timer);
    kuvo_timer_publish_paused(timer);
}

void kuvo_timer_start_timer(KuvoTimer* timer) {
    // An Infinite timer has nothing to count, so it is not polled, yet it is marked as running
    // below and can be paused like the others.
    if(timer->timer_config.mode != KuvoTimerModeInfinite) {
        vexo_event_loop_timer_start(timer->poll_timer, KUVO_TIMER_POLL_TICKS);
    }
    // Counting restarts from now. With the old stamp, kuvo_timer_update would take the whole
    // length of a pause off the phase.
    timer->prev_tick_timestamp_ms = kuvo_timer_clock_now_ms();
    timer->is_timer_running = true;
}

void kuvo_timer_stop_timer(KuvoTimer* timer) {
    vexo_event_loop_timer_stop(timer->poll_timer);
    timer->is_timer_running = false;
}

void kuvo_timer_next_state(KuvoTimer* timer, bool is_forced) {
    const char* old_name = kuvo_timer_state_name(timer->state);
    // The index comes first: calc_interval_index needs the old state, and calc_next_state expects
    // the index already advanced.
    timer->current_interval_index = calc_interval_index(timer);
    timer->state = calc_next_state(timer);
    VEXO_LOG_I(KUVO_TIMER_TAG, "State change: %s -> %s", old_name, kuvo_timer_state_name(timer->state));
    // The end of a run, by time or by a skip of its last phase. The time fields keep their last
    // values.
    if(timer->state == KuvoTimerStateIdle) {
        kuvo_timer_stop_timer(timer);
        kuvo_timer_publish_state_changed(timer);
        kuvo_timer_publish_interval_ended(timer, is_forced);
        return;
    }
    timer->time_elapsed_s = 0;
    timer->time_remaining_s = calc_remaining_time(timer);
    const bool autostart =
        timer->timer_config.mode == KuvoTimerModeInterval && timer->timer_config.interval.is_autostart_enabled;
    // Start and Skip pass is_forced, so the phase they lead to runs even with autostart off. No
    // IntervalEnded goes out on this path; StateChanged and the fresh Tick announce the phase.
    if(autostart || is_forced) {
        kuvo_timer_start_timer(timer);
        kuvo_timer_publish_state_changed(timer);
        kuvo_timer_publish_tick(timer);
    } else {
        // The next phase waits, paused; the application learns of it from IntervalEnded alone.
        kuvo_timer_stop_timer(timer);
        kuvo_timer_publish_interval_ended(timer, is_forced);
    }
}

void kuvo_timer_update(KuvoTimer* timer, int64_t now) {
    // The clock was set back. Counting goes on from the new time with nothing added or taken away,
    // and the tick repeats the current numbers.
    if(now < timer->prev_tick_timestamp_ms) {
        timer->prev_tick_timestamp_ms = now;
        kuvo_timer_publish_tick(timer);
        return;
    }
    const int64_t elapsed_ms = now - timer->prev_tick_timestamp_ms;
    // The stamp stays as it is, so polls less than a second apart add up until a whole second has
    // passed.
    if(elapsed_ms < 1000) {
        return;
    }
    const int64_t seconds = elapsed_ms / 1000;
    // A late poll catches up here. After 3400 ms the loop counts 3 seconds, and the stamp is then
    // set 400 ms before now.
    for(int64_t second = 0; second < seconds; second++) {
        const uint32_t increment = calc_increment(timer);
        // True only at 0, so a phase stays at 0 for a second before it ends: 2 s left goes to 1,
        // then 0, and the third second changes the phase.
        if(timer->time_remaining_s < increment) {
            kuvo_timer_next_state(timer, false);
            // Once the timer is Idle or the next phase waits paused, the seconds still to be
            // counted are dropped. With autostart they go on into the new phase.
            const bool waits = timer->timer_config.mode == KuvoTimerModeInterval &&
                               !timer->timer_config.interval.is_autostart_enabled;
            if(timer->state == KuvoTimerStateIdle || waits) {
                break;
            }
            continue;
        }
        timer->time_remaining_s -= increment;
        timer->time_elapsed_s += increment;
        // One Tick stands for the whole batch, carrying the final numbers.
        if(second == seconds - 1) {
            kuvo_timer_publish_tick(timer);
        }
    }
    // The fraction of a second carries over, so no drift builds up.
    timer->prev_tick_timestamp_ms = now - elapsed_ms % 1000;
}

// The running timer works on copies, so a later change to the slot does not reach it until this is
// called again.
void kuvo_timer_apply_profile_settings(KuvoTimer* timer, KuvoTimerProfileId profile_id) {
    vexo_check(profile_id < KuvoTimerProfileIdMax);
    const KuvoTimerSettings& slot = timer->settings[profile_id];
    timer->app_config = slot.profile.app_config;
    timer->timer_config = slot.profile.timer_config;
    // The copy below takes its length from the source, so a smaller destination would be overrun.
    static_assert(sizeof(timer->card_id) == sizeof(slot.profile.metadata.card_id));
    std::copy(std::begin(slot.profile.metadata.card_id), std::end(slot.profile.metadata.card_id), timer->card_id);
    timer->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

void kuvo_timer_start_or_resume(KuvoTimer* timer) {
    if(timer->state == KuvoTimerStateIdle) {
        // Sent before the phase begins, so subscribers know the mode when StateChanged and Tick
        // arrive.
        kuvo_timer_publish_mode_changed(timer);
        // Forced, because with autostart off an unforced step would leave the first phase waiting,
        // paused.
        kuvo_timer_next_state(timer, true);
        VEXO_LOG_I(KUVO_TIMER_TAG, "Started");
    } else {
        // Has to come before the notification, whose Paused event reads is_timer_running. On a
        // timer already running this just restarts the poll and repeats the events.
        kuvo_timer_start_timer(timer);
        kuvo_timer_notify_initial_state(timer);
        VEXO_LOG_I(KUVO_TIMER_TAG, "Resumed");
    }
    kuvo_timer_capture_and_publish(timer);
}

// Unlike a run that reaches its end, a stop sends no IntervalEnded. The phase index is left alone,
// since the next start from Idle sets it to 0.
void kuvo_timer_stop_internal(KuvoTimer* timer) {
    if(timer->state == KuvoTimerStateIdle) {
        return;
    }
    timer->state = KuvoTimerStateIdle;
    kuvo_timer_stop_timer(timer);
    kuvo_timer_publish_state_changed(timer);
    VEXO_LOG_I(KUVO_TIMER_TAG, "Stopped");
    kuvo_timer_capture_and_publish(timer);
}

void kuvo_timer_toggle_internal(KuvoTimer* timer) {
    // Only a phase can pause; a Toggle that arrives once the timer has ended changes nothing.
    if(timer->state == KuvoTimerStateIdle) {
        return;
    }
    if(timer->is_timer_running) {
        kuvo_timer_stop_timer(timer);
        VEXO_LOG_I(KUVO_TIMER_TAG, "Paused");
    } else {
        kuvo_timer_start_timer(timer);
        VEXO_LOG_I(KUVO_TIMER_TAG, "Resumed");
    }
    // Covers both branches, as the event takes its direction from the flag just changed. The
    // capture follows so that the snapshot is taken in the new state.
    kuvo_timer_publish_paused(timer);
    kuvo_timer_capture_and_publish(timer);
}

void kuvo_timer_skip_internal(KuvoTimer* timer) {
    // A paused phase cannot be skipped. The check also covers Idle, where the timer is stopped and
    // a forced step would begin a new run.
    if(!timer->is_timer_running) {
        return;
    }
    kuvo_timer_next_state(timer, true);
    kuvo_timer_capture_and_publish(timer);
    VEXO_LOG_I(KUVO_TIMER_TAG, "Skipped");
}
