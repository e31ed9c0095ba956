// The Finish scene: the timer's run is over; any key marks it as seen.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Celebrates the end of a run with confetti, a summary label and a sound, then waits for a key.
// Interval runs also show their cycle count, which the prompt overlay's callback alternates with a
// message; other modes keep the plain label. Leaving finalizes the timer first and then goes back
// to the start or exits.
constexpr const char* kConfettiPath = "/ext/apps_assets/kuvo/animations/finished_confetti_72x16.anim";
constexpr const char* kCompletedSound = "/ext/apps_assets/kuvo/sounds/session_completed.snd";

KuvoSceneFinishData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneFinishData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneFinish));
}

// The context here is the label itself, not the application as in the scene's handlers.
void switch_label(void* context) {
    summary_label_switch_display(static_cast<SummaryLabel*>(context));
}

} // namespace

void kuvo_scene_finish_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneFinishData* data = data_of(app);
    KuvoTimerRunInfo info;
    kuvo_timer_get_run_info(app->kuvo_timer, &info);
    // Unlike the run's other scenes, this one accepts every mode: the mode decides just what the
    // label shows.
    const bool interval = info.config.mode == KuvoTimerModeInterval;
    gui_lock(app->gui);
    data->confetti = anim_player_alloc(app->front_window);
    widget_set_width(anim_player_get_base(data->confetti), 72);
    widget_set_height(anim_player_get_base(data->confetti), 16);
    // If the file can't be set, the player stays idle and the label, prompt and keys work as
    // usual.
    if (anim_player_set_source(data->confetti, kConfettiPath)) anim_player_start(data->confetti);
    data->label = summary_label_alloc(app->front_window);
    Widget* label = summary_label_get_base(data->label);
    widget_set_align(label, AlignTopMid);
    widget_set_pos_y(label, 5);
    data->prompt = prompt_overlay_alloc(app->front_window);
    prompt_overlay_set_animation_target(data->prompt, label);
    if (interval) {
        summary_label_set_cycles_count(data->label, info.config.interval.cycles_count);
        // Every wave turns the count into "Well done!" and back.
        prompt_overlay_set_callback(data->prompt, switch_label, data->label);
    }
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input, app);
    gui_unlock(app->gui);
    audio_play_file(app->audio, kCompletedSound);
    kuvo_start_transition(app);
}

bool kuvo_scene_finish_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    // Start does the same as a leave event here, since no further phase is left to start.
    const bool leave = kuvo_is_leave_event(event) ||
                       (event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventStartShortPressed);
    if (!leave) return false;
    kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
    // Finalized before the scene changes, so that whatever is entered next finds the run already
    // marked as seen.
    kuvo_timer_finalize(app->kuvo_timer);
    kuvo_return_to_start_or_exit(app);
    return true;
}

void kuvo_scene_finish_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneFinishData* data = data_of(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input);
    // The prompt goes before the label, which it holds both as its animation target and as its
    // callback's context. No null check is needed, as on_enter has no early return.
    prompt_overlay_free(data->prompt);
    anim_player_free(data->confetti);
    summary_label_free(data->label);
    gui_unlock(app->gui);
    *data = {};
}
