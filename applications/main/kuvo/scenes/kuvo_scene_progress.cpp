// The Progress scene: the cycles done after a phase of an Interval timer ended.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Shows for two seconds how many work phases or rests of an Interval run are done, then goes on to
// the Next scene. on_enter derives the count from the run's phase index, in which work and rest
// alternate starting with work at 0. The one-shot timer and Start both lead through to_next and
// differ in the transition alone. A run without a meaningful count is passed on before any widget
// is made.
constexpr uint32_t kProgressMs = 2000;
constexpr uint32_t kSlideMs = 300;

KuvoSceneProgressData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneProgressData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneProgress));
}

void to_next(KuvoApp* app, KuvoTransitionType transition) {
    kuvo_prepare_transition(app, transition);
    scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneNext);
}

void on_timer(void* context) {
    to_next(static_cast<KuvoApp*>(context), KuvoTransitionTypeAutomatic);
}

} // namespace

void kuvo_scene_progress_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneProgressData* data = data_of(app);
    KuvoTimerRunInfo info;
    // The phase that ended was at index - 1: a run at its first phase has nothing to show.
    if (!kuvo_read_interval_run(app, &info) || info.current_interval_idx == 0) {
        kuvo_leave_interval_run(app, &info);
        return;
    }
    const uint32_t index = info.current_interval_idx;
    const uint32_t cycles = info.config.interval.cycles_count;
    // The state is that of the coming phase, so a coming rest means that work has just ended.
    const bool after_work = info.state != KuvoTimerStateWork;
    // Work phases have even indexes and rests odd ones. Index 3 with rest coming means 0 and 2
    // were work, so (3 + 1) / 2 = 2 done; index 2 with work coming means one rest, 2 / 2 = 1.
    const uint32_t done = after_work ? (index + 1) / 2 : index / 2;
    // A rest lies between two work phases, so there is one fewer: 4 cycles have 4 work phases but
    // 3 rests.
    const uint32_t total = after_work ? cycles : cycles - 1;
    // After a rest, a run of one cycle has a total of 0; a coming work phase at index 1 gives 0
    // done.
    if (done == 0 || total == 0) {
        kuvo_leave_interval_run(app, &info);
        return;
    }

    gui_lock(app->gui);
    data->counter = progress_counter_alloc(app->front_window);
    Widget* counter = progress_counter_get_base(data->counter);
    widget_set_align(counter, AlignTopMid);
    widget_set_pos_y(counter, 3);
    progress_counter_set_values(data->counter, done, total);
    data->view = progress_view_alloc(app->front_window);
    Widget* view = progress_view_get_base(data->view);
    widget_set_align(view, AlignBottomMid);
    // The counter takes work phases or rests, the view takes the index of the phase that ended:
    // for index 3 that is 2.
    progress_view_set_progress(data->view, index - 1, cycles, false);
    animate_pos_y(view, -6, 0, kSlideMs);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input, app);
    gui_unlock(app->gui);
    data->timer = vexo_event_loop_timer_alloc(app->event_loop, on_timer, VexoEventLoopTimerTypeOnce, app);
    vexo_event_loop_timer_start(data->timer, kProgressMs);
    kuvo_start_transition(app);
}

bool kuvo_scene_progress_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (kuvo_is_leave_event(event)) {
        kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
        kuvo_return_to_start_or_exit(app);
        return true;
    }
    if (event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventStartShortPressed) {
        to_next(app, KuvoTransitionTypeSkip);
        return true;
    }
    return false;
}

void kuvo_scene_progress_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneProgressData* data = data_of(app);
    // The timer is made last in on_enter, so a null one means there is nothing to free.
    if (data->timer == nullptr) return;
    // Freed first, so that no timeout asks for Next once this scene is being left.
    vexo_event_loop_timer_free(data->timer);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input);
    progress_counter_free(data->counter);
    progress_view_free(data->view);
    gui_unlock(app->gui);
    *data = {};
}
