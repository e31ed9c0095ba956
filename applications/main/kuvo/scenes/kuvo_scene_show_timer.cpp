// Shows a timer on request: over whatever scene is current, back to the timer scene or into it.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

void kuvo_scene_show_timer_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    kuvo_prepare_transition(app, KuvoTransitionTypeAutomatic);
    if (scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneTimer)) return;
    kuvo_show_timer_card(app);
    scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneTimer);
}

bool kuvo_scene_show_timer_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false;
}

void kuvo_scene_show_timer_on_exit(void* context) {
    (void)context;
}
