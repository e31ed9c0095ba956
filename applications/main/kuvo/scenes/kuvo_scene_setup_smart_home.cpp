// The SetupSmartHome scene: whether the slot's timer drives the smart-home switch.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Edits one flag of the slot's preset with a switch on each display. There are no change
// callbacks: on_enter sets both switches from the preset, and on_exit reads the value back and
// stores it, so the edit is saved when the page is left.
constexpr const char* kLabel = "Trigger smart\nhome";

KuvoSceneSetupSmartHomeData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneSetupSmartHomeData*>(
        scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneSetupSmartHome));
}

} // namespace

void kuvo_scene_setup_smart_home_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupSmartHomeData* data = data_of(app);
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    const int32_t value = preset.app_config.is_smart_home_enabled ? 1 : 0;
    gui_lock(app->gui);
    data->front_list = var_item_list_alloc(app->front_window);
    var_item_set_value(var_item_list_add_switch(data->front_list, kLabel, nullptr, nullptr), value);
    data->back_list = var_item_list_alloc(app->back_window);
    // This switch is kept because on_exit takes the value to save from it.
    data->back_switch = var_item_list_add_switch(data->back_list, kLabel, nullptr, nullptr);
    var_item_set_value(data->back_switch, value);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_setup_smart_home_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    // Takes off the location Setup pushed; the going back itself is left to the scene manager.
    if (event->type == SceneManagerEventTypeBack) kuvo_pop_location(app);
    return false;
}

void kuvo_scene_setup_smart_home_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupSmartHomeData* data = data_of(app);
    gui_lock(app->gui);
    // Read before the lists are freed, as the switch belongs to the back list.
    const bool enabled = var_item_get_value(data->back_switch) != 0;
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    gui_unlock(app->gui);
    *data = {};

    KuvoTimerPreset preset;
    // The preset is read afresh, so storing it changes this flag and leaves its other settings as
    // they are now.
    kuvo_get_timer_preset(app, &preset);
    preset.app_config.is_smart_home_enabled = enabled;
    kuvo_set_timer_preset(app, &preset);
    // The application's own copy of the setting has to follow the stored preset.
    app->config.is_smart_home_enabled = enabled;
}
