// The Ending scene: the finished cycles of an Interval timer, then its closing animation.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Shows an Interval run's cycles lighting up one after another, then plays a closing animation and
// hands over to the Finish scene. on_enter builds both widgets, with the animation hidden. The
// summary's completed callback swaps them on the toolkit's thread, and the player's frame callback
// posts a custom event when the animation ends. The switch to Finish is made in on_event, on that
// event or on Start, so the callbacks themselves change no scene.
constexpr uint32_t kSlideMs = 500;
constexpr const char* kEndingPath = "/ext/apps_assets/kuvo/animations/kuvo_ending_72x16.anim";

KuvoSceneEndingData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneEndingData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneEnding));
}

// The toolkit's thread, under the GUI lock.
void on_ending_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    (void)player;
    // An error counts as the end too: a file that breaks off in the middle still leads on to
    // Finish.
    if ((info->flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError)) != 0) {
        kuvo_post_custom_event(static_cast<KuvoApp*>(context), KuvoCustomEventAnimationCompleted);
    }
}

// The toolkit's thread, under the GUI lock: the summary has lit up every cycle.
void on_summary_completed(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneEndingData* data = data_of(app);
    widget_set_visible(summary_view_get_base(data->view), false);
    widget_set_visible(anim_player_get_base(data->ending), true);
    // If the file or its section can't be used, no frame will come to report an end, so the same
    // event is posted at once and the scene does not stay on an empty display.
    if (anim_player_set_source(data->ending, kEndingPath) &&
        anim_player_set_section(data->ending, AnimFilePlayFlagNone, "default")) {
        anim_player_start(data->ending);
    } else {
        kuvo_post_custom_event(app, KuvoCustomEventAnimationCompleted);
    }
}

// The transition is prepared while this scene is still current; the next scene's on_enter starts
// it once its own widgets exist.
void to_finish(KuvoApp* app, KuvoTransitionType transition) {
    kuvo_prepare_transition(app, transition);
    scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneFinish);
}

} // namespace

void kuvo_scene_ending_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneEndingData* data = data_of(app);
    // The last work phase ended and the timer is idle, still holding the run it ended.
    KuvoTimerRunInfo info;
    kuvo_timer_get_run_info(app->kuvo_timer, &info);
    // This return comes before the data is filled, and on_exit relies on that to know there is
    // nothing to undo.
    if (info.config.mode != KuvoTimerModeInterval || info.config.interval.cycles_count == 0) {
        kuvo_leave_interval_run(app, &info);
        return;
    }
    gui_lock(app->gui);
    data->ending = anim_player_alloc(app->front_window);
    widget_set_width(anim_player_get_base(data->ending), 72);
    widget_set_height(anim_player_get_base(data->ending), 16);
    // Hidden until on_summary_completed, so that it does not cover the summary while the cycles
    // light up.
    widget_set_visible(anim_player_get_base(data->ending), false);
    anim_player_set_frame_callback(data->ending, on_ending_frame, app);
    data->view = summary_view_alloc(app->front_window);
    summary_view_set_cycles_count(data->view, info.config.interval.cycles_count);
    summary_view_set_completed_callback(data->view, on_summary_completed, app);
    // Slides in from 6 pixels above its place within half a second.
    animate_pos_y(summary_view_get_base(data->view), -6, 0, kSlideMs);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input, app);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_ending_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (kuvo_is_leave_event(event)) {
        kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
        kuvo_return_to_start_or_exit(app);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == KuvoCustomEventAnimationCompleted) {
        to_finish(app, KuvoTransitionTypeEnding);
        return true;
    }
    if (event->event == KuvoCustomEventStartShortPressed) {
        to_finish(app, KuvoTransitionTypeSkip);
        return true;
    }
    return false;
}

void kuvo_scene_ending_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneEndingData* data = data_of(app);
    // A null view means on_enter left early: no widget was made and no input callback added.
    if (data->view == nullptr) return;
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input);
    summary_view_free(data->view);
    anim_player_free(data->ending);
    gui_unlock(app->gui);
    *data = {};
}
