// The Start scene: the preset's logo beside a two-item menu on the front, the same choice as a list
// on the back.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

namespace {

// Resets the application to its idle look, builds a logo and menu for the front and a list for the
// back, and turns a choice into a scene change. The item numbers link the parts: the front menu's
// index is posted unchanged as a custom event and matched against them, so their order must follow
// the menu's. Widgets are made on entry and freed on exit, both under the GUI lock, with their
// pointers kept in the scene data.
enum : uint32_t {
    kItemStart = 0,
    kItemSetup = 1,
};

constexpr const char* kStartMenuPath = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr const char* kStartIconPath = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* kSetupIconPath = "/ext/apps_assets/shared/images/setup_11x11.image";

KuvoSceneStartData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneStartData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneStart));
}

// GUI thread: the front menu alone reports, the back list follows the same keys.
void on_front_menu(size_t index, void* context) {
    // Only posts the choice; the scene change itself is made later in the scene's event handler,
    // not inside the menu's callback.
    kuvo_post_custom_event(static_cast<KuvoApp*>(context), static_cast<uint32_t>(index));
}

// An Interval timer passes through the Overview scene first, while other modes go straight to the
// Timer scene. The timer is not started here: the Timer scene does that on entry.
void start_timer(KuvoApp* app) {
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    kuvo_show_timer_card(app);
    // Prepared while this scene's content is still up, because the switch below runs the exit that
    // frees it.
    kuvo_prepare_transition(app, KuvoTransitionTypeSelect);
    const bool interval = preset.timer_config.mode == KuvoTimerModeInterval;
    scene_manager_next_scene(app->scene_manager, interval ? KuvoAppSceneOverview : KuvoAppSceneTimer);
}

} // namespace

void kuvo_scene_start_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    kuvo_load_app_config(app);
    kuvo_apply_app_config(app);
    // The Timer scene turns blanking on when an interval ends, so it is switched off again here
    // along with the raised priority.
    kuvo_set_front_display_blanking(app, false);
    kuvo_set_priority(app, false);

    KuvoSceneStartData* data = data_of(app);
    gui_lock(app->gui);
    // Drops locations pushed by deeper pages, such as the "SETUP" pushed below.
    nav_bar_reset_location(app->nav_bar);
    // The card belongs to the application and the Timer scene leaves it visible, so it has to be
    // hidden here.
    widget_set_visible(mirror_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    data->logo = anim_player_alloc(app->front_window);
    Widget* logo = anim_player_get_base(data->logo);
    widget_set_width(logo, 41);
    widget_set_height(logo, 16);
    widget_set_align(logo, AlignLeftMid);
    // If the source can't be set, the logo is simply not started and the menu still works.
    if (anim_player_set_source(data->logo, kuvo_app_global_presets[app->preset_id].start_anim_path)) {
        anim_player_set_section(data->logo, AnimFilePlayFlagLoop, "default");
        anim_player_start(data->logo);
    }
    data->front_menu = anim_menu_alloc(app->front_window);
    Widget* front_menu = anim_menu_get_base(data->front_menu);
    widget_set_width(front_menu, 31);
    widget_set_height(front_menu, 16);
    widget_set_align(front_menu, AlignRightMid);
    anim_menu_set_source(data->front_menu, kStartMenuPath, 2);
    anim_menu_set_callback(data->front_menu, on_front_menu, app);

    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, "Start", nullptr, kStartIconPath, kItemStart, nullptr, nullptr);
    menu_add_item(data->back_menu, "Setup", nullptr, kSetupIconPath, kItemSetup, nullptr, nullptr);
    menu_set_selected_item_index(data->back_menu, 0);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    // Back is consumed without any action, so it doesn't leave this scene.
    if (event->type == SceneManagerEventTypeBack) return true;
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case kItemStart:
        start_timer(app);
        return true;
    case kItemSetup:
        kuvo_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, KuvoAppSceneSetup);
        return true;
    default:
        return false;
    }
}

void kuvo_scene_start_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneStartData* data = data_of(app);
    gui_lock(app->gui);
    anim_player_free(data->logo);
    anim_menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}
