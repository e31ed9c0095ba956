// The SetupTheme page: the themes on the card in a picker on the front display, mirrored on the
// back one; the theme picked becomes the slot's and the application's.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

#include <storage.h>

#include <core/record.h>

#include <cstring>

namespace {

// A theme's name travels in profiles and snapshots, which keep at most this many characters.
constexpr size_t kNameMax = 63;
// An event value below 128: the picked index itself waits in the scene's data.
constexpr uint32_t kEventPicked = 0;

KuvoSceneSetupThemeData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneSetupThemeData*>(
        scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneSetupTheme));
}

// The built-in theme first, then every directory on the card that reads as a theme, in the
// card's order. A directory named as the built-in theme never stands for a theme of its own.
ThemePickerModel* build_model() {
    ThemePickerModel* model = theme_picker_model_alloc();
    KuvoTheme* theme = kuvo_theme_alloc_default();
    theme_picker_model_add_item(model, theme);

    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, KUVO_THEME_DIR)) {
        FileInfo info;
        // Longer than any name taken, so that a cut name is seen as too long, not read as another.
        char name[kNameMax + 2];
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            if (!file_info_is_dir(&info) || std::strlen(name) > kNameMax) continue;
            if (std::strcmp(name, KUVO_THEME_DEFAULT_NAME) == 0) continue;
            if (kuvo_theme_read(theme, name)) theme_picker_model_add_item(model, theme);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    vexo_record_close(RECORD_STORAGE);
    kuvo_theme_free(theme);
    return model;
}

// The GUI thread, inside the picker's key handling.
void on_picked(uint32_t index, void* context) {
    auto* data = static_cast<KuvoSceneSetupThemeData*>(context);
    data->picked = index;
    kuvo_post_custom_event(data->app, kEventPicked);
}

} // namespace

void kuvo_scene_setup_theme_save_selected_theme(KuvoApp* app, const KuvoTheme* theme) {
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    std::strncpy(preset.app_config.theme_name, kuvo_theme_get_name(theme), sizeof(preset.app_config.theme_name) - 1);
    preset.app_config.theme_name[sizeof(preset.app_config.theme_name) - 1] = '\0';
    kuvo_theme_set(app->theme, theme);
    app->config = preset.app_config;
    kuvo_set_timer_preset(app, &preset);
    kuvo_pop_location(app);
    scene_manager_previous_scene(app->scene_manager);
}

void kuvo_scene_setup_theme_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupThemeData* data = data_of(app);
    data->app = app;
    data->model = build_model();
    const int32_t current = theme_picker_model_get_item_index(data->model, app->theme);

    gui_lock(app->gui);
    data->picker = theme_picker_alloc(app->front_window);
    widget_set_align(theme_picker_get_base(data->picker), AlignCenter);
    theme_picker_set_model(data->picker, data->model);
    theme_picker_set_current_item(data->picker, current < 0 ? 0 : static_cast<uint32_t>(current));
    theme_picker_set_callback(data->picker, on_picked, data);
    data->mirror = display_mirror_alloc(app->back_window);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_setup_theme_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupThemeData* data = data_of(app);
    // The picker takes Back itself, as a pick of the theme shown; a Back that reaches the scene
    // found no picker to take it and leaves the theme as it was.
    if (event->type == SceneManagerEventTypeBack) {
        kuvo_pop_location(app);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != kEventPicked) return false;
    const KuvoTheme* picked = theme_picker_model_get_item(data->model, data->picked);
    kuvo_scene_setup_theme_save_selected_theme(app, picked);
    return true;
}

void kuvo_scene_setup_theme_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupThemeData* data = data_of(app);
    gui_lock(app->gui);
    display_mirror_free(data->mirror);
    theme_picker_free(data->picker);
    gui_unlock(app->gui);
    theme_picker_model_free(data->model);
    data->app = nullptr;
    data->model = nullptr;
    data->picker = nullptr;
    data->mirror = nullptr;
}
