// The Next scene: an Interval timer waits, paused, for Start before its coming phase.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Announces the coming phase of a paused Interval run and waits for Start. on_enter reads the run,
// remembers which phase is coming and builds a row of text and arrow above a progress bar. Start
// picks the transition from the remembered phase and goes to the Timer scene, while a leave event
// stops the timer. The phase itself is not resumed here.
constexpr const char* kArrowWork = "/ext/apps_assets/kuvo/animations/arrow_red_5x5.anim";
constexpr const char* kArrowRest = "/ext/apps_assets/kuvo/animations/arrow_green_5x5.anim";
constexpr uint32_t kWorkColor = 0xFF3C4A;
constexpr uint32_t kRestColor = 0x0AE974;

KuvoSceneNextData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneNextData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneNext));
}

// Under the GUI lock.
void build(KuvoApp* app, KuvoSceneNextData* data, const KuvoTimerRunInfo* info) {
    // The state already names the coming phase, not the one that ended: work gives a red arrow and
    // "KUVO", anything else a green arrow and "REST".
    const bool work = info->state == KuvoTimerStateWork;
    // Sized by its content: a row that stretched its children across would give them a
    // percentage of a height that is itself their content, which the toolkit settles at zero.
    data->row = flex_box_alloc(app->front_window);
    flex_box_set_flow(data->row, FlexBoxFlowRow);
    flex_box_set_align(data->row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(data->row, 2);
    Widget* row = flex_box_get_base(data->row);
    widget_set_align(row, AlignTopMid);
    widget_set_pos_y(row, 3);
    // The label, the arrow and the phase label are children of the row, so they line up in the
    // order they are allocated here.
    data->start_label = label_alloc(row);
    label_set_text(data->start_label, "Start");
    data->arrow = anim_player_alloc(row);
    widget_set_width(anim_player_get_base(data->arrow), 5);
    widget_set_height(anim_player_get_base(data->arrow), 5);
    if (anim_player_set_source(data->arrow, work ? kArrowWork : kArrowRest)) anim_player_start(data->arrow);
    data->phase_label = label_alloc(row);
    label_set_text(data->phase_label, work ? "KUVO" : "REST");
    label_set_text_color(data->phase_label, color_hex_to_rgb(work ? kWorkColor : kRestColor));

    data->view = progress_view_alloc(app->front_window);
    widget_set_align(progress_view_get_base(data->view), AlignBottomMid);
    // The progress is that of the phase just ended: with index 3 the view gets 2. An index of 0
    // would wrap around as unsigned, which is why on_enter turns it away before calling build.
    progress_view_set_progress(data->view, info->current_interval_idx - 1, info->config.interval.cycles_count, true);

    data->prompt = prompt_overlay_alloc(app->front_window);
    // The whole row is the target, so the texts and the arrow move as one.
    prompt_overlay_set_animation_target(data->prompt, row);
}

} // namespace

void kuvo_scene_next_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneNextData* data = data_of(app);
    KuvoTimerRunInfo info;
    // At index 0 no phase has ended yet, so there is nothing to wait between.
    if (!kuvo_read_interval_run(app, &info) || info.current_interval_idx == 0) {
        kuvo_leave_interval_run(app, &info);
        return;
    }
    // Kept so that on_event can choose the transition without reading the run again.
    data->coming = info.state;
    gui_lock(app->gui);
    build(app, data, &info);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input, app);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_next_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneNextData* data = data_of(app);
    if (kuvo_is_leave_event(event)) {
        // The run is merely paused at this point; leaving without the stop would keep it waiting
        // for a phase no scene shows.
        kuvo_timer_stop(app->kuvo_timer);
        kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
        kuvo_return_to_start_or_exit(app);
        return true;
    }
    if (event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventStartShortPressed) {
        // Prepared ahead of both ways to the Timer scene below, so either one gets it.
        kuvo_prepare_transition(app, data->coming == KuvoTimerStateWork ? KuvoTransitionTypeWork : KuvoTransitionTypeRest);
        // The Timer scene's Start resumes the paused phase.
        if (!scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneTimer)) {
            // Without a Timer scene to go back to, one takes the place of this scene.
            scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneTimer);
        }
        return true;
    }
    return false;
}

void kuvo_scene_next_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneNextData* data = data_of(app);
    // The row is the first widget build makes, so a null row means on_enter left early.
    if (data->row == nullptr) return;
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_interval_run_input);
    // The overlay goes before the row it animates, and the row's three children go before the row.
    prompt_overlay_free(data->prompt);
    label_free(data->start_label);
    anim_player_free(data->arrow);
    label_free(data->phase_label);
    flex_box_free(data->row);
    progress_view_free(data->view);
    gui_unlock(app->gui);
    *data = {};
}
