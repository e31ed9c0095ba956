// The entry: the menu's query through a short-lived model, or the application on the skeleton.

#include "ble_settings.h"
#include "ble_settings_private.h"

#include <settings_app_descriptor.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>

// Serves one entry point in two ways. With a descriptor it reads the Bluetooth state through a
// temporary model and fills in titles and icons; without one it runs the application until the
// user leaves. Both ways create their own model and free it before returning.
#define TAG "BleSettings"

namespace {

constexpr const char* kTitle = "Bluetooth";

// The names are bare file names; describe puts the directory in front of them.
struct IconRow {
    BleServiceStatus status;
    const char* front;
    const char* back;
};

// Rows are found by status, but the last one also has a fixed role: ble_settings_icons uses index
// 3, Ready, for a status that is not listed.
constexpr IconRow kIcons[] = {
    {BleServiceStatusAdvertising, "ble_front_8x8.image", "ble_back_11x11.image"},
    {BleServiceStatusConnectable, "ble_front_paired_8x8.image", "ble_back_pairing_11x11.image"},
    {BleServiceStatusConnected, "ble_front_checkmark_8x8.image", "ble_back_paired_11x11.image"},
    {BleServiceStatusReady, "ble_front_gray_8x8.image", "ble_back_11x11.image"},
};

void describe(SettingsAppDescriptor* descriptor) {
    BleModel* model = ble_model_alloc();
    BleState state;
    ble_model_get_state(model, &state);
    // The state is a copy, so the model can go before the icons are chosen. Connected, for
    // example, gives "/ext/apps_assets/ble_settings/images/ble_front_checkmark_8x8.image".
    ble_model_free(model);
    const char* front;
    const char* back;
    ble_settings_icons(state.status, &front, &back);
    vexo_string_set_str(descriptor->front_title, kTitle);
    vexo_string_set_str(descriptor->back_title, kTitle);
    vexo_string_printf(descriptor->front_icon, "/ext/apps_assets/ble_settings/images/%s", front);
    vexo_string_printf(descriptor->back_icon, "/ext/apps_assets/ble_settings/images/%s", back);
}

void run() {
    BleSettings settings{};
    settings.model = ble_model_alloc();
    settings.status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    settings.brightness_control = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
    SettingsAppConfig config{};
    config.app_name = "ble_settings";
    config.location = kTitle;
    config.scenes = ble_settings_scenes;
    config.scene_count = BleSettingsSceneCount;
    // Connectable or Connected opens on "Forget device"; Ready and Advertising, and so also an
    // unread state, open on pairing mode.
    config.first_scene =
        ble_model_is_device_paired(settings.model) ? BleSettingsSceneForget : BleSettingsScenePairing;
    config.scene_context = &settings;
    settings.app = settings_app_alloc(&config);
    // Set before the run because the scenes lock the GUI through it as they enter.
    settings.gui = settings_app_get_gui(settings.app);
    settings_app_run(settings.app);
    // The application goes before the records and the model, which its scenes use through
    // settings.
    settings_app_free(settings.app);
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
    vexo_record_close(RECORD_STATUS_LIGHTS);
    ble_model_free(settings.model);
}

} // namespace

void ble_settings_icons(BleServiceStatus status, const char** front, const char** back) {
    for (const IconRow& row : kIcons) {
        if (row.status == status) {
            *front = row.front;
            *back = row.back;
            return;
        }
    }
    // An unlisted status is logged and shown as Ready, so both pointers are set on every path.
    VEXO_LOG_W(TAG, "Wrong state!");
    *front = kIcons[3].front;
    *back = kIcons[3].back;
}

extern "C" {

int32_t ble_settings_entry(void* arg) {
    if (arg != nullptr) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
    } else {
        run();
    }
    return 0;
}

} // extern "C"
