// Checking, the check's result, the offer of a found update and the wait for enough charge.

#include "firmware_settings_private.h"

#include <toolbox/color.h>
#include <core/log.h>

namespace {

// Takes the user from a check through its result or an offer to the install, as four scenes over
// one FirmwareSettings. The check replaces itself with the dialog or the result, so going back
// never lands on a finished check; the low battery scene is put on top of the dialog and returns
// to it. Callbacks from other threads just post custom events, and each scene's event handler acts
// on them and returns false for the ones it does not know. Enter builds the views, exit frees them
// together with the scene's subscription or timer.
#define TAG "FirmwareSettings"

// Ten seconds, looked at when a check fails: a failure after 4 s starts another check, a failure
// after 11 s is reported. A check still running at the deadline is not cut short.
constexpr uint32_t kCheckRetryUs = 10'000'000;
constexpr uint32_t kResultMs = 3000;
constexpr uint32_t kInstallColor = 0x22c55eff;
constexpr uint32_t kWhite = 0xffffffff;

SceneManager* scenes_of(FirmwareSettings* firmware) {
    return settings_app_get_scene_manager(firmware->app);
}

// ---------------------------------------------------------------------------------------------
// Check

// The checker's (or the updater's) thread, the state locked.
void on_check_state(const void* item, void* context) {
    const auto* state = static_cast<const UpdaterCheckState*>(item);
    // A check's start changes the state too and is passed over. The result travels inside the
    // event number, as 10 plus its value, so the handler need not read the state again.
    if (state->event == UpdaterCheckEventStop) {
        settings_app_post_custom_event(firmware_of(context)->app, firmware_event_check_stopped(state->result));
    }
}

// The order matters: the subscription and the deadline must stand before the check is requested,
// since its end may be announced before the request returns.
void check_enter(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    firmware_views_show_status(firmware, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim", "Checking...",
                               "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", 8,
                               "Checking for update...", nullptr);
    // Only what follows the request counts: the value an earlier check left is not delivered.
    firmware->check_subscription =
        vexo_state_get_subscribe(updater_get_check_state(firmware->updater), nullptr, on_check_state, firmware);
    firmware->check_deadline = vexo_hal_cortex_timer_get(kCheckRetryUs);
    // Engaged: a check of the updater's own runs, and its end answers as well.
    updater_check_for_update(firmware->updater);
}

// Unsubscribing comes first, so that no further end of a check is posted for a scene that is going
// away. This also runs when the user leaves during a check; the check itself is not cancelled
// here.
void check_exit(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    vexo_state_unsubscribe(firmware->check_subscription);
    firmware->check_subscription = nullptr;
    firmware_views_free(firmware);
}

// The preset is stored before the scene changes because result_enter reads it from there.
// Replacing the check, instead of stacking on it, lets the result's timer step back to the scene
// below.
void show_result(FirmwareSettings* firmware, FirmwareResultPreset preset) {
    firmware->result = std::move(preset);
    scene_manager_replace_current_scene(scenes_of(firmware), FirmwareSceneResult);
}

// The end of a check decides the next scene: available leads to the offer, not available to the
// result, and a failure to another try until the deadline has passed.
bool check_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case firmware_event_check_stopped(UpdaterCheckResultAvailable):
        scene_manager_replace_current_scene(scenes_of(firmware), FirmwareSceneDialog);
        return true;
    case firmware_event_check_stopped(UpdaterCheckResultNotAvailable): {
        VexoString* detail = vexo_string_alloc_printf("Current version %s", updater_get_active_version());
        // The preset's std::string takes its own copy of the detail, so the formatted string can
        // be freed right after. The other texts are literals and stay valid as plain pointers.
        show_result(firmware, {"/ext/apps_assets/shared/images/checkmark_front_8x8.image", "Up to date",
                               "/ext/apps_assets/shared/images/checkmark_back_11x11.image", "Firmware is up to date",
                               vexo_string_get_cstr(detail)});
        vexo_string_free(detail);
        return true;
    }
    case firmware_event_check_stopped(UpdaterCheckResultFailure):
        if (!vexo_hal_cortex_timer_is_expired(firmware->check_deadline)) {
            // The subscription made on entry is still in place, so the end of this new check comes
            // back here as another event. The deadline is not renewed, which is what ends the
            // retries.
            updater_check_for_update(firmware->updater);
            return true;
        }
        VEXO_LOG_W(TAG, "Update check failed");
        show_result(firmware, {"/ext/apps_assets/shared/images/error_front_8x8.image", "Unable to check",
                               "/ext/apps_assets/shared/images/error_back_11x11.image", "Unable to check\nfor update",
                               ""});
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Result

// The application's thread (the loop's timer).
void on_result_timer(void* context) {
    scene_manager_previous_scene(scenes_of(firmware_of(context)));
}

void result_enter(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    // A reference is enough: the preset lives in the FirmwareSettings, so its detail text outlasts
    // this call.
    const FirmwareResultPreset& preset = firmware->result;
    firmware_views_show_status(firmware, preset.front_image, preset.front_text, preset.back_image, 3,
                               preset.back_primary_text, preset.back_detail_text.c_str());
    firmware->result_timer = vexo_event_loop_timer_alloc(settings_app_get_event_loop(firmware->app), on_result_timer,
                                                         VexoEventLoopTimerTypeOnce, firmware);
    // Fires once after 3000 ms and steps back, with no key needed.
    vexo_event_loop_timer_start(firmware->result_timer, kResultMs);
}

void result_exit(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    // Leaving before the 3 s are over also comes through here; freeing the timer keeps it from
    // stepping back a second time from whatever scene is then shown.
    vexo_event_loop_timer_free(firmware->result_timer);
    firmware->result_timer = nullptr;
    firmware_views_free(firmware);
}

bool result_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Update dialog

// GUI thread.
void on_dialog(uint8_t option, void* context) {
    // Install is option 0 and arrives as event 20, Cancel is option 1 and arrives as 21.
    settings_app_post_custom_event(firmware_of(context)->app, FirmwareEventDialogOption + option);
}

void dialog_enter(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    // The updater writes into the strings owned by the FirmwareSettings. The version is shown
    // below, while the URL and the hash wait there for install(). The call is made before the GUI
    // lock is taken, so the lock is not held during it.
    UpdateCheckInfo info = {firmware->version, firmware->url, nullptr, firmware->sha256, nullptr};
    updater_get_check_info(firmware->updater, &info);
    gui_lock(settings_app_get_gui(firmware->app));
    firmware->front_dialog = dialog_alloc(settings_app_get_front_window(firmware->app));
    firmware->back_dialog = dialog_alloc(settings_app_get_back_window(firmware->app));
    for (Dialog* dialog : {firmware->front_dialog, firmware->back_dialog}) {
        dialog_set_text(dialog, "Update available");
        dialog_set_options(dialog, "Install", "Cancel");
    }
    dialog_set_text_sub(firmware->back_dialog, vexo_string_get_cstr(firmware->version));
    dialog_set_option_colors(firmware->front_dialog, color_hexa_to_rgb(kInstallColor), color_hexa_to_rgb(kWhite));
    // The callback is set on the front dialog alone, so one choice posts one event; the back
    // dialog mirrors the text and adds the version.
    dialog_set_callback(firmware->front_dialog, on_dialog, firmware);
    gui_unlock(settings_app_get_gui(firmware->app));
}

void dialog_exit(void* context) {
    firmware_views_free(firmware_of(context));
}

// Starting a session is what asks the updater for permission. Needs the URL and hash that
// dialog_enter fetched.
void install(FirmwareSettings* firmware) {
    const UpdaterStatus status = updater_session_start(firmware->updater);
    if (status == UpdaterStatusOk) {
        // The update screens take over from here.
        updater_install_from_url(firmware->updater, vexo_string_get_cstr(firmware->url),
                                 vexo_string_get_cstr(firmware->sha256));
    } else if (status == UpdaterStatusBatteryLow) {
        // Stacked on the dialog, not replacing it, so that the low battery scene can step back to
        // the offer.
        scene_manager_next_scene(scenes_of(firmware), FirmwareSceneLowBattery);
    } else {
        // After any other refusal the dialog stays open and the user can choose again.
        VEXO_LOG_W(TAG, "Install refused: %s", updater_get_status_string(status));
    }
}

bool dialog_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    SceneManager* scenes = scenes_of(firmware);
    switch (event->event) {
    case FirmwareEventDialogOption + 0:
        install(firmware);
        return true;
    case FirmwareEventDialogOption + 1:
        // Opened on the dialog, the application has no main scene below it yet.
        if (scene_manager_has_previous_scene(scenes, FirmwareSceneMain)) {
            // The usual way: the check was opened from the menu and replaced by this dialog, so
            // the main scene lies directly below.
            scene_manager_previous_scene(scenes);
        } else {
            scene_manager_replace_current_scene(scenes, FirmwareSceneMain);
        }
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Low battery

// Power service's thread.
void on_power_event(const void* message, void* context) {
    switch (static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargeAmountUpdate:
        settings_app_post_custom_event(firmware_of(context)->app, FirmwareEventChargeChanged);
        break;
    case PowerEventUsbConnectionStateUpdate:
        settings_app_post_custom_event(firmware_of(context)->app, FirmwareEventUsbChanged);
        break;
    default:
        break;
    }
}

// Chooses the texts by the USB connection, not by the charge. It builds new views, so those of an
// earlier call must have been freed.
void show_low_battery(FirmwareSettings* firmware) {
    if (power_is_usb_connected(firmware->power)) {
        firmware_views_show_status(firmware, "/ext/apps_assets/firmware_settings/images/charging_battery_front_8x8.bin",
                                   "Charging to 40%\nto start update...",
                                   "/ext/apps_assets/shared/images/error_back_11x11.bin", 3, "Battery is charging...",
                                   "40% needed to\nstart update");
    } else {
        firmware_views_show_status(firmware, "/ext/apps_assets/firmware_settings/images/low_battery_front_8x8.bin",
                                   "Charge device up\nto 40% to update",
                                   "/ext/apps_assets/shared/images/error_back_11x11.bin", 3, "Charge your KUVO Bar",
                                   "40% needed to\nstart update");
    }
}

void low_battery_enter(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    show_low_battery(firmware);
    // Subscribing comes before the two posts below: a change before this point is caught by the
    // posted events, a later one by the subscription. The other way round would leave a gap
    // between them.
    firmware->power_subscription = vexo_pubsub_subscribe(power_get_pubsub(firmware->power), on_power_event, firmware);
    // Charged or plugged in between the refusal and the subscription: nothing else would tell.
    settings_app_post_custom_event(firmware->app, FirmwareEventChargeChanged);
    settings_app_post_custom_event(firmware->app, FirmwareEventUsbChanged);
}

void low_battery_exit(void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    vexo_pubsub_unsubscribe(power_get_pubsub(firmware->power), firmware->power_subscription);
    firmware->power_subscription = nullptr;
    firmware_views_free(firmware);
}

bool low_battery_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* firmware = firmware_of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case FirmwareEventChargeChanged:
        // Asks the updater instead of comparing a percentage here. Any answer other than a low
        // battery leads back to the dialog, where the user has to choose Install again; nothing is
        // installed from this scene.
        if (updater_get_allowance_status(firmware->updater) != UpdaterStatusBatteryLow) {
            scene_manager_previous_scene(scenes_of(firmware));
        }
        return true;
    case FirmwareEventUsbChanged:
        // The texts depend on the connection, so the views are built anew instead of changed in
        // place.
        firmware_views_free(firmware);
        show_low_battery(firmware);
        return true;
    default:
        return false;
    }
}

} // namespace

// The functions above stay private to their unnamed namespace; these constants are reachable from
// other sources because the private header declares them extern, as a const would otherwise be
// local in C++.
const Scene firmware_scene_check = {check_enter, check_exit, check_event, 0};
const Scene firmware_scene_result = {result_enter, result_exit, result_event, 0};
const Scene firmware_scene_dialog = {dialog_enter, dialog_exit, dialog_event, 0};
const Scene firmware_scene_low_battery = {low_battery_enter, low_battery_exit, low_battery_event, 0};
