// The entry: the menu's query or the application on the settings skeleton.

#include "wifi_settings.h"
#include "wifi_settings_private.h"

#include <settings_app_descriptor.h>

#include <core/check.h>

namespace {

// One entry point does two jobs, told apart by its argument. Given a descriptor, it opens a model
// just long enough to read the state, then fills in the titles and the matching icons. Given null,
// it builds the model and the application, runs until the application is left and tears both down.
// While it runs, model changes are only posted as custom events, which leaves the work to the
// scenes.
constexpr const char* kTitle = "Wi-Fi";

struct Icons {
    const char* front;
    const char* back;
};

// Indexed by WifiModelState.
constexpr Icons kIcons[] = {
    {"/ext/apps_assets/wifi_settings/images/wifi_front_gray_8x8.image",
     "/ext/apps_assets/wifi_settings/images/wifi_back_11x11.image"},
    {"/ext/apps_assets/wifi_settings/images/wifi_front_error_8x8.image",
     "/ext/apps_assets/wifi_settings/images/wifi_back_error_11x11.image"},
    {"/ext/apps_assets/wifi_settings/images/wifi_front_ok_8x8.image",
     "/ext/apps_assets/wifi_settings/images/wifi_back_ok_11x11.image"},
};

void describe(SettingsAppDescriptor* descriptor) {
    WifiModel* model = wifi_model_alloc();
    // The enum value is the index: Connected is 2 and picks the third pair. The reference points
    // into a constant table, so it stays valid after the model is freed.
    const Icons& icons = kIcons[wifi_model_get_state(model)];
    wifi_model_free(model);
    vexo_string_set_str(descriptor->front_title, kTitle);
    vexo_string_set_str(descriptor->back_title, kTitle);
    vexo_string_set_str(descriptor->front_icon, icons.front);
    vexo_string_set_str(descriptor->back_icon, icons.back);
}

void on_model(void* context) {
    settings_app_post_custom_event(static_cast<WifiSettingsApp*>(context)->app, WifiSettingsEventStateChanged);
}

void run() {
    WifiSettingsApp settings{};
    settings.model = wifi_model_alloc();
    SettingsAppConfig config{};
    config.app_name = "wifi_settings";
    config.location = kTitle;
    config.scenes = wifi_settings_scenes;
    config.scene_count = WifiSettingsSceneCount;
    config.first_scene = wifi_model_get_state(settings.model) == WifiModelStateNotConfigured
                             ? WifiSettingsSceneNotConnected
                             : WifiSettingsSceneState;
    config.scene_context = &settings;
    settings.app = settings_app_alloc(&config);
    settings.gui = settings_app_get_gui(settings.app);
    // Registered only once settings.app is set, because on_model posts to it.
    wifi_model_set_callback(settings.model, on_model, &settings);
    settings_app_run(settings.app);
    // Cleared before the application is freed, so a late change cannot post to an application that
    // is gone.
    wifi_model_set_callback(settings.model, nullptr, nullptr);
    settings_app_free(settings.app);
    wifi_model_free(settings.model);
}

} // namespace

extern "C" int32_t wifi_settings_entry(void* arg) {
    if (arg != nullptr) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
    } else {
        run();
    }
    return 0;
}
