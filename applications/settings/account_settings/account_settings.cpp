// The entry, the shortened address, and the hand-over of MQTT and Wi-Fi news to the
// application's queue, which never waits: those threads may be what the application waits for.

#include "account_settings.h"
#include "account_settings_private.h"

#include <desktop.h>
#include <settings_app_descriptor.h>
#include <wifi.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTitle = "Account";

// Uses a short-lived model of its own, because this mode has no AccountSettings to borrow one
// from. No callback is set, so the model's events go nowhere.
void describe(SettingsAppDescriptor* descriptor) {
    AccountModel* model = account_model_alloc();
    const bool linked = account_model_is_linked(model);
    account_model_free(model);
    vexo_string_set_str(descriptor->front_title, kTitle);
    vexo_string_set_str(descriptor->back_title, kTitle);
    vexo_string_set_str(descriptor->front_icon, linked
                                                    ? "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image"
                                                    : "/ext/apps_assets/account_settings/images/account_front_gray_8x8.image");
    vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/account_settings/images/account_back_11x11.image");
}

void on_model(AccountModelEvent event, void* context) {
    auto* settings = static_cast<AccountSettings*>(context);
    // AccountModelEvent n is AppEvent n + 1.
    settings_app_post_custom_event(settings->app, static_cast<uint32_t>(event) + AppEventAccountStateChange);
}

void on_wifi(const void* item, void* context) {
    auto* settings = static_cast<AccountSettings*>(context);
    const auto* info = static_cast<const WifiInfo*>(item);
    // Only the step into Disconnected is posted. A repeated report, say Disconnected twice in a
    // row, finds wifi_state already there and posts nothing.
    if (info->state == WifiStateDisconnected && settings->wifi_state != WifiStateDisconnected &&
        settings->app != nullptr) {
        settings_app_post_custom_event(settings->app, AppEventWifiDisconnected);
    }
    settings->wifi_state = info->state;
}

void run() {
    auto* settings = new AccountSettings{};
    settings->model = account_model_alloc();
    auto* wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    WifiInfo wifi_info{};
    wifi_get_info(wifi, &wifi_info);
    const bool linked = account_model_is_linked(settings->model);
    SettingsAppConfig config{};
    config.app_name = "account_settings";
    config.location = kTitle;
    config.scenes = account_scenes;
    config.scene_count = AccountSceneCount;
    // A linked account is shown whatever the connection status, because the first test looks at
    // the session. Without a link, only ConnectedNotLinked opens the menu; any other state starts
    // at Connecting.
    config.first_scene = linked ? AccountSceneLinkedInfo
                         : account_model_get_state(settings->model) == AccountModelStateConnectedNotLinked
                             ? AccountSceneNotLinkedMenu
                             : AccountSceneConnecting;
    config.scene_context = settings;
    settings->app = settings_app_alloc(&config);
    settings->gui = settings_app_get_gui(settings->app);
    // Set only now because on_model posts to settings->app, which must exist by then.
    account_model_set_event_callback(settings->model, on_model, settings);
    // Filled in before subscribing: on_wifi compares each report with it, and the zero left by the
    // allocation is not a state that was seen.
    settings->wifi_state = wifi_info.state;
    settings->wifi_state_sub = vexo_state_subscribe(wifi_get_state(wifi), on_wifi, settings);
    // Linking needs the network: the first scene hands over to the Wi-Fi settings at once.
    if (!linked && wifi_info.state == WifiStateDisconnected) {
        settings_app_post_custom_event(settings->app, AppEventWifiDisconnected);
    }
    settings_app_run(settings->app);
    // Both sources of events are cut off before the application they post to is freed. The model
    // goes after the application, whose scenes read it.
    vexo_state_unsubscribe(settings->wifi_state_sub);
    account_model_set_event_callback(settings->model, nullptr, nullptr);
    settings_app_free(settings->app);
    vexo_record_close(RECORD_WIFI);
    account_model_free(settings->model);
    delete settings;
}

} // namespace

// Asks the desktop to put the Wi-Fi settings in this application's place. Nothing is freed here;
// the cleanup in run follows once settings_app_run returns.
void account_settings_leave_for_wifi(AccountSettings* settings) {
    desktop_replace_current_app(settings_app_get_desktop(settings->app), "wifi_settings", nullptr);
}

extern "C" {

int32_t account_settings_entry(void* arg) {
    if (arg != nullptr) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
    } else {
        run();
    }
    return 0;
}

} // extern "C"
