// The Timer scene: the running timer's phase, time left and sounds, and the keys that steer it.
// It never counts: every change comes from the timer service's channel.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

#include <core/log.h>

#include <cstdio>

namespace {

// Mirrors the timer service on the displays and passes the user's keys back to it. Service
// messages are stored in the scene data on the service's thread and announced as custom events;
// the handlers then read the stored fields and update the widgets under the GUI lock. Keys take
// the same route through custom events, so service calls and scene changes happen in the event
// handler. On entry the scene data is first filled from the service or the slot, and the same
// handlers are run by hand when a timer is already under way.
constexpr int32_t kAddMinutes = 5;
// Also serves as a state marker: on_label_timer compares the timer's interval with it to learn
// whether the label was hidden. It must therefore differ from the shown time below.
constexpr uint32_t kLabelHiddenMs = 15000;
constexpr uint32_t kLabelShownMs = 5000;
// A peek that starts with 3 seconds left lasts 5 seconds, so the label stays up through 2, 1 and
// 0.
constexpr uint32_t kLabelPeekAtS = 3;
constexpr const char* kTickSound = "/ext/apps_assets/kuvo/sounds/countdown_tick.snd";
constexpr const char* kFinishSound = "/ext/apps_assets/kuvo/sounds/countdown_finish.snd";

KuvoSceneTimerData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneTimerData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneTimer));
}

// The service's thread: store, then wake the application's thread.
void on_timer_event(const void* message, void* context) {
    auto* data = static_cast<KuvoSceneTimerData*>(context);
    KuvoApp* app = data->app;
    const auto* event = static_cast<const KuvoTimerEvent*>(message);
    uint32_t custom = 0;
    switch (event->type) {
    case KuvoTimerEventTypeTick:
        // Handlers read these fields, not the message. If two ticks are stored before the first is
        // handled, both handler runs see the newer numbers.
        data->time_elapsed_s = event->tick.time_elapsed_s;
        data->time_remaining_s = event->tick.time_remaining_s;
        custom = KuvoCustomEventTimerTick;
        break;
    case KuvoTimerEventTypeModeChanged:
        // The old mode has to be saved before it is overwritten on the next line; update_indicator
        // needs it to recognise a change away from Infinite.
        data->previous_mode = data->mode.load();
        data->mode = event->mode_changed.mode;
        custom = KuvoCustomEventTimerModeChanged;
        break;
    case KuvoTimerEventTypeStateChanged:
        data->state = event->state_changed.state;
        custom = KuvoCustomEventTimerStateChanged;
        break;
    case KuvoTimerEventTypeIntervalEnded:
        data->is_forced = event->interval_ended.is_forced;
        custom = KuvoCustomEventTimerIntervalEnded;
        break;
    case KuvoTimerEventTypePaused:
        data->is_paused = event->paused.is_paused;
        custom = KuvoCustomEventTimerPaused;
        break;
    // Other message types store nothing and don't wake the application.
    default:
        return;
    }
    kuvo_send_custom_event(app, custom);
}

// The GUI thread: the keys of the scene, short presses only; Back goes the application's way.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    // Presses, releases and long presses are reported as not handled, so one key press acts once.
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
    case InputKeyUp:
        kuvo_post_custom_event(app, KuvoCustomEventTimeIncrement);
        return true;
    case InputKeyDown:
        kuvo_post_custom_event(app, KuvoCustomEventTimeDecrement);
        return true;
    case InputKeyOk:
        kuvo_post_custom_event(app, KuvoCustomEventTimerSkip);
        return true;
    case InputKeyStart:
        kuvo_post_custom_event(app, KuvoCustomEventStartShortPressed);
        return true;
    default:
        return false;
    }
}

// A custom theme's picture fills the front display during work, so the time left only peeks out.
bool label_tweaks(KuvoApp* app, const KuvoSceneTimerData* data) {
    // Depends on the state stored at the moment of the call, so handlers ask again after each
    // change. In rest phases, and with the built-in theme, the label behaves normally.
    return !kuvo_theme_is_default(app->theme) && data->state == KuvoTimerStateWork;
}

void show_label(KuvoApp* app, KuvoSceneTimerData* data, bool shown) {
    // Takes the lock itself; callers release theirs first.
    gui_lock(app->gui);
    if (shown) {
        timer_label_show(data->label, true);
    } else {
        timer_label_hide(data->label, true);
    }
    gui_unlock(app->gui);
}

void on_label_timer(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneTimerData* data = data_of(app);
    // The interval that has just run out tells which half of the cycle ended: 15000 means the
    // label was hidden and is now due, 5000 means it was shown and must go.
    const bool was_hidden = vexo_event_loop_timer_get_interval(data->label_timer) == kLabelHiddenMs;
    show_label(app, data, was_hidden);
    // The timer fires once per start, so it is started again each time. This keeps the cycle of 15
    // seconds hidden and 5 seconds shown going until a handler stops it.
    vexo_event_loop_timer_start(data->label_timer, was_hidden ? kLabelShownMs : kLabelHiddenMs);
}

void peek_label(KuvoApp* app, KuvoSceneTimerData* data) {
    show_label(app, data, true);
    // Replaces whatever wait was running. As the interval is now the shown time, the next expiry
    // hides the label and the normal cycle resumes.
    vexo_event_loop_timer_start(data->label_timer, kLabelShownMs);
}

void show_pause(KuvoApp* app, KuvoSceneTimerData* data, bool paused) {
    // Showing captures the display: captured again over itself, the overlay would blur twice.
    if (paused == data->pause_shown) return;
    data->pause_shown = paused;
    gui_lock(app->gui);
    pause_overlay_show(data->pause_overlay, paused);
    gui_unlock(app->gui);
}

// Only the full-width Infinite picture gives way to the work indicator with a transition; a custom
// theme's picture replaces it at once.
void update_indicator(KuvoApp* app, KuvoSceneTimerData* data, bool tweaks) {
    // Idle has no picture of its own, so the last one stays.
    if (data->state != KuvoTimerStateWork && data->state != KuvoTimerStateRest) return;
    const TimerIndicatorPreset* preset = kuvo_scene_timer_indicator_preset(&data->theme, data->state, data->mode);
    const TimerIndicatorPreset* infinite = &kuvo_timer_indicator_presets[TimerIndicatorPresetInfinite];
    // Going from Infinite to Interval during work animates the change once. The check of the
    // current picture is needed as well, because previous_mode keeps saying Infinite through later
    // phases, when the Infinite picture is long gone.
    const bool transition = data->state == KuvoTimerStateWork && !tweaks &&
                            data->previous_mode == KuvoTimerModeInfinite && data->indicator_preset == infinite &&
                            preset != infinite;
    data->indicator_preset = preset;
    gui_lock(app->gui);
    timer_indicator_set_preset(data->indicator, preset, transition ? &kuvo_timer_indicator_transitions[0] : nullptr);
    gui_unlock(app->gui);
}

void update_activity(KuvoApp* app, const KuvoSceneTimerData* data) {
    // Only unpaused work counts as active: it raises the priority and keeps the front display from
    // blanking. Rest, pause and idle do the reverse.
    const bool active = data->state == KuvoTimerStateWork && !data->is_paused;
    kuvo_set_priority(app, active);
    kuvo_set_front_display_blanking(app, !active);
}

void format_time_left(char* text, size_t size, uint32_t seconds) {
    // Widened so the argument matches %lu whatever type uint32_t is. 3599 gives "59:59" and 3600
    // gives "1:00:00"; even the largest 32-bit value needs only 13 characters, which fits the
    // caller's 16.
    const unsigned long s = seconds;
    if (s < 3600) {
        std::snprintf(text, size, "%02lu:%02lu", s / 60, s % 60);
    } else {
        std::snprintf(text, size, "%lu:%02lu:%02lu", s / 3600, (s / 60) % 60, s % 60);
    }
}

void handle_tick(KuvoApp* app, KuvoSceneTimerData* data) {
    // Read once, so that the label, the footer and the sounds of this tick agree even if the
    // service stores a new value meanwhile.
    const uint32_t remaining = data->time_remaining_s;
    const uint32_t total = data->time_elapsed_s + remaining;
    // With 300 seconds elapsed and 900 remaining, the total is 1200 and the progress 0.25. A total
    // of 0 gives 0 instead of a division by zero.
    const float progress = total == 0 ? 0.0f : static_cast<float>(total - remaining) / static_cast<float>(total);
    char footer[16];
    format_time_left(footer, sizeof(footer), remaining);
    gui_lock(app->gui);
    timer_indicator_set_progress(data->indicator, progress);
    timer_label_set_time(data->label, remaining);
    mirror_card_set_footer_primary_text(app->timer_card, footer);
    gui_unlock(app->gui);
    // Comes after the unlock because peek_label takes the lock itself.
    if (label_tweaks(app, data) && remaining == kLabelPeekAtS) peek_label(app, data);
    // Infinite has no end to announce, so its ticks make no sound.
    if (data->mode == KuvoTimerModeInfinite) return;
    // Ticks at 3, 2 and 1 are followed by the finish sound at 0.
    if (remaining >= 1 && remaining <= 3) {
        audio_play_file(app->audio, kTickSound);
    } else if (remaining == 0) {
        audio_play_file(app->audio, kFinishSound);
    }
}

void handle_mode_changed(KuvoApp* app, KuvoSceneTimerData* data) {
    // Infinite has no time left to show, so both the label and the card's footer, which holds the
    // same time, are hidden.
    const bool counted = data->mode != KuvoTimerModeInfinite;
    gui_lock(app->gui);
    if (counted) {
        timer_label_show(data->label, false);
    } else {
        timer_label_hide(data->label, false);
    }
    mirror_card_set_show_footer(app->timer_card, counted);
    gui_unlock(app->gui);
}

void handle_state_changed(KuvoApp* app, KuvoSceneTimerData* data) {
    // Decided once, so that the indicator, the label and the label timer all follow the same
    // answer.
    const bool tweaks = label_tweaks(app, data);
    update_indicator(app, data, tweaks);
    // Idle shares the work look; only rest has its own.
    const TimerLabelPresetId preset = data->state == KuvoTimerStateRest ? TimerLabelPresetRest : TimerLabelPresetWork;
    gui_lock(app->gui);
    timer_label_set_preset(data->label, &kuvo_timer_label_presets[preset]);
    timer_label_enable_background(data->label, tweaks);
    if (tweaks) {
        timer_label_hide(data->label, true);
    } else {
        timer_label_show(data->label, true);
    }
    gui_unlock(app->gui);
    if (tweaks) {
        // The label has just been hidden, so the cycle begins with its hidden half.
        vexo_event_loop_timer_start(data->label_timer, kLabelHiddenMs);
    } else {
        // A timer left running from themed work would otherwise hide the label in the middle of a
        // rest phase.
        vexo_event_loop_timer_stop(data->label_timer);
    }
    update_activity(app, data);
}

void handle_paused(KuvoApp* app, KuvoSceneTimerData* data) {
    const bool paused = data->is_paused;
    show_pause(app, data, paused);
    gui_lock(app->gui);
    mirror_card_set_show_header(app->timer_card, !paused);
    gui_unlock(app->gui);
    // While paused the label stays as it is. Resuming themed work hides it and begins a full 15
    // seconds, however much of the earlier wait had passed.
    if (paused || !label_tweaks(app, data)) {
        vexo_event_loop_timer_stop(data->label_timer);
    } else {
        vexo_event_loop_timer_start(data->label_timer, kLabelHiddenMs);
        show_label(app, data, false);
    }
    update_activity(app, data);
}

void add_time(KuvoApp* app, KuvoSceneTimerData* data, int32_t minutes) {
    kuvo_timer_add_time(app->kuvo_timer, minutes);
    // In themed work the label is usually hidden, so it is brought out to let the user see the
    // effect of the key.
    if (label_tweaks(app, data)) peek_label(app, data);
}

void handle_skip(KuvoApp* app, KuvoSceneTimerData* data) {
    // Only an Interval timer has a next phase to skip to, and a paused one has to be resumed
    // first.
    if (data->mode != KuvoTimerModeInterval || data->is_paused) return;
    kuvo_prepare_transition(app, KuvoTransitionTypeSkip);
    kuvo_start_transition(app);
    kuvo_timer_skip(app->kuvo_timer);
}

// Without autostart the service moves on to the next phase silently, so the stored state is
// still the phase that has just ended.
void handle_interval_ended(KuvoApp* app, KuvoSceneTimerData* data) {
    KuvoTransitionType transition = KuvoTransitionTypeWorkDone;
    // A skip wins over the phase, so skipping a rest doesn't show the "rest done" transition.
    if (data->is_forced) {
        transition = KuvoTransitionTypeSkip;
    } else if (data->state == KuvoTimerStateRest) {
        transition = KuvoTransitionTypeRestDone;
    }
    kuvo_prepare_transition(app, transition);
    kuvo_set_front_display_blanking(app, true);
    // An Interval timer whose stored state is Idle goes to Ending, one still in Work or Rest goes
    // to Progress, and other modes go to Finish.
    uint32_t next = KuvoAppSceneEnding;
    if (data->mode != KuvoTimerModeInterval) {
        next = KuvoAppSceneFinish;
    } else if (data->state != KuvoTimerStateIdle) {
        next = KuvoAppSceneProgress;
    }
    scene_manager_next_scene(app->scene_manager, next);
}

bool handle_back(KuvoApp* app, KuvoSceneTimerData* data) {
    // Back on a paused timer only resumes it; a second Back is needed to stop it and leave.
    if (data->is_paused) {
        kuvo_timer_toggle(app->kuvo_timer);
        return true;
    }
    kuvo_timer_stop(app->kuvo_timer);
    kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
    // Idle and rest leave blanking on, and the way out may not pass through the Start scene, which
    // would turn it off.
    kuvo_set_front_display_blanking(app, false);
    kuvo_return_to_start_or_exit(app);
    return true;
}

} // namespace

void kuvo_scene_timer_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneTimerData* data = data_of(app);
    // Must be set before the subscription below, since on_timer_event receives only the scene data
    // and finds the application through it.
    data->app = app;
    // No automatic install may restart the device under a running timer.
    updater_pause_autoupdates(app->updater);
    // The service publishes only changes: a timer shown on request, or a phase that began silently
    // behind the Next scene, is already under way, so the scene starts from what the service says.
    KuvoTimerRunInfo info;
    kuvo_timer_get_run_info(app->kuvo_timer, &info);
    const bool active = info.state != KuvoTimerStateIdle;
    KuvoTimerSnapshot snapshot;
    // Filled only for an active timer; the pause test below checks `active` first and so never
    // reads it unfilled.
    if (active) kuvo_timer_get_snapshot(app->kuvo_timer, &snapshot);
    data->state = info.state;
    // The service announces a mode only when it differs from the last one: the Start sent below
    // starts the slot's timer, whose mode is the slot's.
    KuvoTimerPreset preset;
    if (!active) kuvo_get_timer_preset(app, &preset);
    data->mode = active ? info.config.mode : preset.timer_config.mode;
    // No real mode has this value, so the first picture is not mistaken for a change away from
    // Infinite.
    data->previous_mode = KuvoTimerModeMax;
    data->is_paused = active && snapshot.type != KuvoTimerSnapshotTypeNotStarted && snapshot.common.is_paused;
    kuvo_scene_timer_apply_theme(app, &data->theme);

    gui_lock(app->gui);
    data->indicator = timer_indicator_alloc(app->front_window);
    data->label = timer_label_alloc(app->front_window);
    widget_set_align(timer_label_get_base(data->label), AlignTopRight);
    data->pause_overlay = pause_overlay_alloc(app->front_window);
    // No picture has been given to the new indicator yet, so the first update sets one without a
    // transition.
    data->indicator_preset = nullptr;
    data->pause_shown = false;
    mirror_card_set_show_header(app->timer_card, true);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    gui_unlock(app->gui);

    // Subscribed before the timer is started further down, so that the start's own messages arrive
    // here.
    data->subscription = vexo_pubsub_subscribe(kuvo_timer_get_pubsub(app->kuvo_timer), on_timer_event, data);
    data->label_timer = vexo_event_loop_timer_alloc(app->event_loop, on_label_timer, VexoEventLoopTimerTypeOnce, app);
    // Brings the new widgets up to date as if the events had just arrived. Pause comes last
    // because it stops the label timer that the state handler may have started.
    if (active) {
        handle_mode_changed(app, data);
        handle_state_changed(app, data);
        handle_paused(app, data);
    }
    // A requested timer is already running in the service; starting the slot's timer would replace
    // it.
    if (!app->show_timer_requested) {
        kuvo_timer_start(app->kuvo_timer, kuvo_app_global_presets[app->preset_id].profile_id);
    }
    kuvo_start_transition(app);
}

bool kuvo_scene_timer_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneTimerData* data = data_of(app);
    if (event->type == SceneManagerEventTypeBack) return handle_back(app, data);
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case KuvoCustomEventTimerTick:
        handle_tick(app, data);
        return true;
    case KuvoCustomEventTimerModeChanged:
        handle_mode_changed(app, data);
        return true;
    case KuvoCustomEventTimerStateChanged:
        handle_state_changed(app, data);
        return true;
    case KuvoCustomEventTimerPaused:
        handle_paused(app, data);
        return true;
    case KuvoCustomEventTimeIncrement:
        add_time(app, data, kAddMinutes);
        return true;
    case KuvoCustomEventTimeDecrement:
        add_time(app, data, -kAddMinutes);
        return true;
    case KuvoCustomEventStartShortPressed:
        kuvo_timer_toggle(app->kuvo_timer);
        return true;
    case KuvoCustomEventTimerSkip:
        handle_skip(app, data);
        return true;
    case KuvoCustomEventTimerIntervalEnded:
        handle_interval_ended(app, data);
        return true;
    case KuvoCustomEventReturnToStart:
        kuvo_prepare_transition(app, KuvoTransitionTypeAutomatic);
        kuvo_return_to_start_scene(app);
        return true;
    case KuvoCustomEventAppConfigChanged:
        // Only the theme data is rebuilt here; update_indicator chooses a preset from it at the
        // next state change.
        kuvo_scene_timer_apply_theme(app, &data->theme);
        return true;
    default:
        return false;
    }
}

void kuvo_scene_timer_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneTimerData* data = data_of(app);
    // Cleared on leaving, so that the next ordinary entry starts the slot's timer again.
    app->show_timer_requested = false;
    // The scene can be left in the middle of work, when the priority is still raised.
    kuvo_set_priority(app, false);
    // The timer's callback uses the label, so it has to go before the label is freed below.
    vexo_event_loop_timer_free(data->label_timer);
    vexo_pubsub_unsubscribe(kuvo_timer_get_pubsub(app->kuvo_timer), data->subscription);
    data->is_paused = false;
    data->is_forced = false;

    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    // The card outlives the scene, so its header and footer are switched off rather than freed.
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    pause_overlay_free(data->pause_overlay);
    timer_label_free(data->label);
    timer_indicator_free(data->indicator);
    gui_unlock(app->gui);
    data->pause_overlay = nullptr;
    data->label = nullptr;
    data->indicator = nullptr;
    data->label_timer = nullptr;
    data->subscription = nullptr;
    // Pairs with the pause on entry; without it automatic updates would stay held back after the
    // scene.
    updater_resume_autoupdates(app->updater);
}
