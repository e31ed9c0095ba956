// The smart-home switch: it mirrors whether the owner is working, and turning it on or off from a
// smart-home controller starts and stops the timer.

#include "kuvo_timer_private.h"

#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>

namespace {

// On the Matter service's thread (or at once, while subscribing): hand over, never wait.
void on_switch_state(const void* item, void* context) {
    auto* timer = static_cast<KuvoTimer*>(context);
    // The state is copied out so that nothing handed on refers to the publisher's item. Only the
    // range is checked here; the comparison with the recorded state is left to
    // kuvo_timer_smart_home_handle_switch_state.
    const MatterSwitchState state = *static_cast<const MatterSwitchState*>(item);
    if(state >= MatterSwitchStateMax) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "Ignoring switch state %u", static_cast<unsigned>(state));
        return;
    }
    kuvo_timer_inbox_put_switch_state(timer, state);
}

void start_with_smart_home(KuvoTimer* timer) {
    if(timer->state == KuvoTimerStateIdle) {
        kuvo_timer_apply_profile_settings(timer, KuvoTimerProfileIdKuvo);
    }
    // Set after the profile has been applied, so that the profile's own setting cannot leave it
    // off. While it is off, on_timer_event ignores the timer's events and the switch would not
    // follow the session started here.
    timer->app_config.is_smart_home_enabled = true;
    kuvo_timer_start_app(timer, &timer->app_config);
    kuvo_timer_start_or_resume(timer);
}

// Returns the state the switch must take, or MatterSwitchStateMax to leave that to on_timer_event
// and the events the timer publishes.
MatterSwitchState process_switch_on(KuvoTimer* timer) {
    // Both values are taken before the calls below can change them.
    const bool running = timer->is_timer_running;
    const bool started = timer->time_elapsed_s > 0;
    switch(timer->state) {
    case KuvoTimerStateIdle:
        start_with_smart_home(timer);
        return MatterSwitchStateMax;
    case KuvoTimerStateWork:
        // Work that has not begun gets a full start. Work paused midway is only toggled, so it
        // goes on from where it stood.
        if(!running && !started) {
            start_with_smart_home(timer);
        } else if(!running) {
            kuvo_timer_toggle_internal(timer);
        }
        return MatterSwitchStateMax;
    case KuvoTimerStateRest:
        if(running) {
            kuvo_timer_skip_internal(timer);
            return MatterSwitchStateMax;
        }
        if(!started) {
            // A rest that waits to begin: it runs now, and the switch goes back off for it.
            start_with_smart_home(timer);
            return MatterSwitchStateOff;
        }
        // A rest paused midway is resumed first and then skipped, whereas a running one is skipped
        // directly.
        kuvo_timer_toggle_internal(timer);
        kuvo_timer_skip_internal(timer);
        return MatterSwitchStateMax;
    default:
        return MatterSwitchStateMax;
    }
}

// Off is returned even when the timer is idle and there is nothing to stop, so the caller still
// records the new state.
MatterSwitchState process_switch_off(KuvoTimer* timer) {
    if(timer->state != KuvoTimerStateIdle) {
        kuvo_timer_stop_internal(timer);
        kuvo_timer_exit_app(timer);
    }
    return MatterSwitchStateOff;
}

// After a failure the recorded state stays as it was, so a later event that wants the same state
// tries again. Unknown is not overwritten either, which keeps the first report from Matter a
// starting position and not a command.
void push_switch_state(KuvoTimer* timer, MatterSwitchState wanted) {
    if(matter_set_switch_state(timer->matter, wanted) != MatterStatusOk) {
        VEXO_LOG_E(KUVO_TIMER_TAG, "Failed to set matter switch state");
        return;
    }
    if(timer->matter_switch_state != MatterSwitchStateUnknown) {
        timer->matter_switch_state = wanted;
    }
}

// On the service's thread, inside its publication.
void on_timer_event(const void* message, void* context) {
    auto* timer = static_cast<KuvoTimer*>(context);
    if(!timer->app_config.is_smart_home_enabled) {
        return;
    }
    const auto* event = static_cast<const KuvoTimerEvent*>(message);
    MatterSwitchState wanted = MatterSwitchStateMax;
    switch(event->type) {
    case KuvoTimerEventTypeStateChanged:
        wanted = event->state_changed.state == KuvoTimerStateWork ? MatterSwitchStateOn : MatterSwitchStateOff;
        break;
    case KuvoTimerEventTypePaused:
        // A pause during rest is left alone: the switch is off for rest, and resuming would
        // otherwise turn it on.
        if(timer->state == KuvoTimerStateWork) {
            wanted = event->paused.is_paused ? MatterSwitchStateOff : MatterSwitchStateOn;
        }
        break;
    case KuvoTimerEventTypeIntervalEnded:
        wanted = MatterSwitchStateOff;
        break;
    default:
        break;
    }
    if(wanted != MatterSwitchStateMax && wanted != timer->matter_switch_state) {
        push_switch_state(timer, wanted);
    }
}

} // namespace

// The Matter handle and the unknown state must be in place before the subscriptions, because
// on_switch_state can run while subscribing. The event pubsub must already exist.
void kuvo_timer_smart_home_init(KuvoTimer* timer) {
    timer->matter = static_cast<Matter*>(vexo_record_open(RECORD_MATTER));
    timer->matter_switch_state = MatterSwitchStateUnknown;
    timer->smart_home_subscription = vexo_pubsub_subscribe(timer->event_pubsub, on_timer_event, timer);
    timer->matter_subscription = vexo_state_subscribe(matter_get_switch_state(timer->matter), on_switch_state, timer);
}

void kuvo_timer_smart_home_handle_switch_state(KuvoTimer* timer, MatterSwitchState switch_state) {
    if(switch_state >= MatterSwitchStateMax) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "Ignoring switch state %u", static_cast<unsigned>(switch_state));
        return;
    }
    // A report of the recorded state changes nothing. This also stops the echo of a state pushed
    // from here from acting as a command.
    if(switch_state == timer->matter_switch_state) {
        return;
    }
    // The first report is where the switch stands, not a command.
    if(timer->matter_switch_state == MatterSwitchStateUnknown) {
        timer->matter_switch_state = switch_state;
        return;
    }
    MatterSwitchState result = MatterSwitchStateMax;
    if(switch_state == MatterSwitchStateOn) {
        result = process_switch_on(timer);
    } else if(switch_state == MatterSwitchStateOff) {
        result = process_switch_off(timer);
    }
    // For example, On during a rest that waits to begin yields Off: that is recorded and, as it
    // differs from the report, pushed back. An Off command yields Off, which is recorded without a
    // push.
    if(result != MatterSwitchStateMax) {
        timer->matter_switch_state = result;
        if(result != switch_state) {
            push_switch_state(timer, result);
        }
    }
}
