// The Setup scene: the slot's timer, theme and smart-home settings as a menu on both displays.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Offers three settings pages in a menu on each display and opens the one chosen on the front.
// These item numbers tie the steps together: they are the menu index, the custom event posted for
// a choice, and the position in the location and scene tables in on_event. Menu entries, events
// and tables must therefore keep the same order. The chosen item outlives on_exit, so returning
// from a page finds it selected again.
enum : uint32_t {
    kItemTimer = 0,
    kItemTheme = 1,
    kItemSmartHome = 2,
};

constexpr const char* kImages = "/ext/apps_assets/kuvo/images/";

KuvoSceneSetupData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneSetupData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneSetup));
}

void on_front_menu(uint32_t index, void* context) {
    // The index is posted unchanged as the event, so on_event needs no translation.
    kuvo_post_custom_event(static_cast<KuvoApp*>(context), index);
}

// Under the GUI lock.
Menu* build_menu(Widget* parent, const char* const values[3], const char* size, MenuItemCallback callback, void* context) {
    static const char* const labels[] = {"Timer", "Theme", "Smart home"};
    static const char* const icons[] = {"hourglass", "palette", "smart_home"};
    Menu* menu = menu_alloc(parent);
    for (uint32_t i = 0; i < 3; ++i) {
        char icon[96];
        // The size picks the image for the display: "hourglass" with "8x8" gives
        // hourglass_8x8.image under kImages.
        snprintf(icon, sizeof(icon), "%s%s_%s.image", kImages, icons[i], size);
        menu_add_item(menu, labels[i], values[i], icon, i, callback, context);
    }
    return menu;
}

} // namespace

void kuvo_scene_setup_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupData* data = data_of(app);
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    const char* const* modes = kuvo_timer_get_mode_names(app->kuvo_timer);
    // The mode comes from a stored preset, so it is checked before it indexes the table of names.
    const char* mode = preset.timer_config.mode < KuvoTimerModeMax ? modes[preset.timer_config.mode] : "";
    const char* const values[3] = {mode, "", preset.app_config.is_smart_home_enabled ? "On" : "Off"};
    gui_lock(app->gui);
    data->front_menu = build_menu(app->front_window, values, "8x8", on_front_menu, app);
    // The back menu has no callback: a choice is reported by the front menu alone, once.
    data->back_menu = build_menu(app->back_window, values, "11x11", nullptr, nullptr);
    menu_set_selected_item_index(data->front_menu, data->selected);
    menu_set_selected_item_index(data->back_menu, data->selected);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_setup_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupData* data = data_of(app);
    if (event->type == SceneManagerEventTypeBack) {
        // Leaving Setup itself forgets the choice, so the next visit begins at the first item.
        data->selected = 0;
        kuvo_pop_location(app);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    static const char* const locations[] = {"TIMER", "THEME", "SMART HOME"};
    static const uint32_t scenes[] = {KuvoAppSceneSetupTimer, KuvoAppSceneSetupTheme, KuvoAppSceneSetupSmartHome};
    // Other custom events can arrive here too; anything above the last item is refused before it
    // can index the two tables.
    if (event->event > kItemSmartHome) return false;
    data->selected = event->event;
    // Pushed here and popped by the page on Back, so the two must stay paired.
    kuvo_push_location(app, locations[event->event]);
    scene_manager_next_scene(app->scene_manager, scenes[event->event]);
    return true;
}

void kuvo_scene_setup_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupData* data = data_of(app);
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    // The two pointers are cleared one by one instead of resetting the whole struct, which would
    // lose the selected item.
    data->front_menu = nullptr;
    data->back_menu = nullptr;
}
