// The Overview scene: an Interval timer's work and rest lengths before it starts.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Shows the work and rest minutes of the slot's Interval preset for a moment, then moves on to the
// Timer scene. A one-shot event loop timer makes that move by itself, while OK or Start makes it
// sooner with another transition; both go through to_timer. The figures come from the preset and
// not from a run, since no call here starts the timer. Teardown depends on the event loop timer
// being the last thing on_enter creates.
constexpr uint32_t kOverviewMs = 2250;
constexpr const char* kBackgroundPath = "/ext/apps_assets/kuvo/animations/overview_72x16.anim";

KuvoSceneOverviewData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneOverviewData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneOverview));
}

void to_timer(KuvoApp* app, KuvoTransitionType transition) {
    kuvo_prepare_transition(app, transition);
    scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneTimer);
}

void on_timer(void* context) {
    to_timer(static_cast<KuvoApp*>(context), KuvoTransitionTypeAutomatic);
}

} // namespace

void kuvo_scene_overview_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneOverviewData* data = data_of(app);
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    // Returns before anything is allocated, so data->timer stays null for on_exit.
    if (preset.timer_config.mode != KuvoTimerModeInterval) {
        // The slot changed since Start was chosen: show what runs, or go back.
        KuvoTimerRunInfo info;
        kuvo_timer_get_run_info(app->kuvo_timer, &info);
        kuvo_leave_interval_run(app, &info);
        return;
    }
    gui_lock(app->gui);
    data->background = anim_player_alloc(app->front_window);
    widget_set_width(anim_player_get_base(data->background), 72);
    widget_set_height(anim_player_get_base(data->background), 16);
    if (anim_player_set_source(data->background, kBackgroundPath)) anim_player_start(data->background);
    data->label = overview_label_alloc(app->front_window);
    // Milliseconds to whole minutes, rounded down: 1500000 gives 25 and 90000 gives 1.
    overview_label_set_intervals(data->label, preset.timer_config.interval.work_time_ms / 60000,
                                 preset.timer_config.interval.rest_time_ms / 60000);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input, app);
    gui_unlock(app->gui);
    // Created after the GUI lock is released; on_timer touches no widget and just asks for the
    // scene change.
    data->timer = vexo_event_loop_timer_alloc(app->event_loop, on_timer, VexoEventLoopTimerTypeOnce, app);
    vexo_event_loop_timer_start(data->timer, kOverviewMs);
    kuvo_start_transition(app);
}

bool kuvo_scene_overview_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Back is reported as not handled, so the scene manager does the going back; this scene
        // adds just the transition, which has to be ready before that.
        kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case KuvoCustomEventOkShortPressed:
    // Either key cuts the wait short. Freeing the timer in on_exit then keeps the pending timeout
    // from asking for the Timer scene a second time.
    case KuvoCustomEventStartShortPressed:
        to_timer(app, KuvoTransitionTypeSkip);
        return true;
    case KuvoCustomEventReturnToStart:
        kuvo_prepare_transition(app, KuvoTransitionTypeAutomatic);
        kuvo_return_to_start_or_exit(app);
        return true;
    default:
        return false;
    }
}

void kuvo_scene_overview_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneOverviewData* data = data_of(app);
    // A null timer tells that on_enter left early, with no widgets and no input callback in place.
    if (data->timer == nullptr) return;
    vexo_event_loop_timer_free(data->timer);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input);
    anim_player_free(data->background);
    overview_label_free(data->label);
    gui_unlock(app->gui);
    *data = {};
}
