// The entry, and the Matter channel's callback, which runs on the service's thread and must not
// wait for the application: the application thread may itself be waiting for that service.

#include "matter_settings.h"
#include "matter_settings_private.h"

#include <settings_app_descriptor.h>

#include <core/check.h>
#include <core/record.h>

namespace {

constexpr const char* kTitle = "Smart home";

void describe(SettingsAppDescriptor* descriptor) {
    vexo_string_set_str(descriptor->front_title, kTitle);
    vexo_string_set_str(descriptor->back_title, kTitle);
    vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/matter_settings/images/house_front_8x8.image");
    vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/matter_settings/images/house_back_11x11.image");
}

// Passes on commissioning changes only. The posted number is the status itself, so the status
// values have to line up with the AppEventMatterComm events for route to act on them.
void matter_settings_handle_matter_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    auto* settings = static_cast<MatterSettings*>(context);
    if (event->type != MatterEventTypeCommissioning) {
        return;
    }
    // Stored before the post, so whoever handles the event finds this status or a newer one.
    settings->commissioning.store(event->commissioning.status);
    settings_app_post_custom_event(settings->app, static_cast<uint32_t>(event->commissioning.status));
}

// Owns the settings from start to end and blocks in settings_app_run while the scenes work. The
// records are opened first because the first scene already asks the Matter service for its
// fabrics.
void run() {
    auto* settings = new MatterSettings{};
    settings->matter = static_cast<Matter*>(vexo_record_open(RECORD_MATTER));
    settings->status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    settings->brightness_control = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
    settings->commissioning.store(MatterCommissioningStatusNeverStarted);
    SettingsAppConfig config{};
    config.app_name = "matter_settings";
    config.location = kTitle;
    config.scenes = matter_scenes;
    config.scene_count = SceneIdCount;
    config.first_scene = SceneIdMain;
    config.scene_context = settings;
    settings->app = settings_app_alloc(&config);
    settings->gui = settings_app_get_gui(settings->app);
    // Subscribed only once the application exists, because the callback posts to it from another
    // thread and could be called at once.
    settings->matter_subscription =
        vexo_pubsub_subscribe(matter_get_pubsub(settings->matter), matter_settings_handle_matter_event, settings);
    settings->wifi_poller = wifi_poller_alloc();
    settings_app_run(settings->app);
    wifi_poller_free(settings->wifi_poller);
    // The subscription ends before the application is freed and the settings are deleted, since
    // the callback uses both. The Matter record must still be open here, as the channel is fetched
    // through it.
    vexo_pubsub_unsubscribe(matter_get_pubsub(settings->matter), settings->matter_subscription);
    settings_app_free(settings->app);
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
    vexo_record_close(RECORD_STATUS_LIGHTS);
    vexo_record_close(RECORD_MATTER);
    delete settings;
}

} // namespace

bool matter_settings_check_wifi_connectivity(MatterSettings* settings) {
    if (wifi_poller_get_state(settings->wifi_poller) == WifiPollerStateLinkUp) {
        return true;
    }
    // Leaves the switch to route, which answers this event by replacing the application with the
    // Wi-Fi settings; the caller only has to stop what it was doing.
    settings_app_post_custom_event(settings->app, AppEventRequiredWifiNotAvailable);
    return false;
}

extern "C" int32_t matter_settings_entry(void* arg) {
    if (arg != nullptr) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
    } else {
        run();
    }
    return 0;
}
