// The seven screens. Front and back show the same content; Ok and Start reach a scene through
// the front's key taker, choices of the front menus and dialogs as event 7.

#include "account_settings.h"
#include "account_settings_private.h"

#include <settings_ok_key.h>

#include <core/check.h>
#include <core/string.h>

#include <cstring>

#ifndef KORVANE_ACCOUNT_PAGE_HOST
#error "KORVANE_ACCOUNT_PAGE_HOST: the build names the cloud account page's host"
#endif

namespace {

constexpr size_t kFront = 0;
constexpr size_t kBack = 1;
constexpr uint32_t kRed = 0xed0018;
constexpr size_t kShortEmailSize = 96;

AccountSettings* of(void* context) {
    return static_cast<AccountSettings*>(context);
}

SceneManager* scenes_of(AccountSettings* settings) {
    return settings_app_get_scene_manager(settings->app);
}

// Tests the type as well as the value, so a number carried by another kind of event cannot pass
// for an AppEvent.
bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

bool is_back(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack;
}

void replace(AccountSettings* settings, AccountScene scene) {
    scene_manager_replace_current_scene(scenes_of(settings), scene);
}

// Goes through a temporary string because the model fills a VexoString, while the views take plain
// text. The result is empty when the address is empty or has no at sign.
void short_email(AccountSettings* settings, char* out, size_t size) {
    VexoString* email = vexo_string_alloc();
    account_model_get_email(settings->model, email);
    account_settings_get_short_email(vexo_string_get_cstr(email), out, size);
    vexo_string_free(email);
}

// Releases what is there and clears both pointers, so a pair the scene did not build, or one
// already freed, is passed over.
template <typename T>
void free_pair(T* (&pair)[2], void (*release)(T*)) {
    for (T*& item : pair) {
        if (item != nullptr) {
            release(item);
        }
        item = nullptr;
    }
}

// Shared by all scenes: each fills only some of the pairs, and free_pair skips the rest. The views
// go before the Ok key because front_parent may have made the key their parent; LVGL deletes
// children with their parent, which would leave the view pointers dangling.
void exit_scene(void* context) {
    AccountSettings* settings = of(context);
    gui_lock(settings->gui);
    free_pair(settings->status_views, status_view_free);
    free_pair(settings->submenus, submenu_free);
    free_pair(settings->pin_views, link_pin_view_free);
    free_pair(settings->info_views, account_info_view_free);
    free_pair(settings->dialogs, dialog_free);
    if (settings->ok_key != nullptr) {
        widget_free(settings->ok_key);
        settings->ok_key = nullptr;
    }
    gui_unlock(settings->gui);
}

// Call with the GUI lock held. With takes_ok the view is built inside a key widget that posts
// event 7 for Ok and Start; without it the view sits directly in the window and ok_key stays null.
Widget* front_parent(AccountSettings* settings, bool takes_ok) {
    Widget* window = settings_app_get_front_window(settings->app);
    if (!takes_ok) {
        return window;
    }
    settings->ok_key = settings_ok_key_alloc(window, settings->app, AppEventSceneEventsStart);
    return settings->ok_key;
}

void status_screen(AccountSettings* settings, const char* front_icon, const char* back_icon, const char* header,
                   bool takes_ok) {
    gui_lock(settings->gui);
    settings->status_views[kFront] = status_view_alloc(front_parent(settings, takes_ok));
    settings->status_views[kBack] = status_view_alloc(settings_app_get_back_window(settings->app));
    status_view_set_icon(settings->status_views[kFront], front_icon);
    status_view_set_icon(settings->status_views[kBack], back_icon);
    for (StatusView* view : settings->status_views) {
        status_view_set_header(view, header);
    }
    gui_unlock(settings->gui);
}

// The index is ignored because each menu here has a single item.
void on_item(uint32_t index, void* context) {
    (void)index;
    settings_app_post_custom_event(of(context)->app, AppEventSceneEventsStart);
}

void menu_screen(AccountSettings* settings, const char* item) {
    gui_lock(settings->gui);
    settings->submenus[kFront] = submenu_alloc(settings_app_get_front_window(settings->app));
    settings->submenus[kBack] = submenu_alloc(settings_app_get_back_window(settings->app));
    submenu_add_item(settings->submenus[kFront], item, 0, on_item, settings);
    // The back menu only mirrors the front one, so it gets no callback; choices come from the
    // front alone.
    submenu_add_item(settings->submenus[kBack], item, 0, nullptr, nullptr);
    gui_unlock(settings->gui);
}

// ---------------------------------------------------------------------------------------------
// Connecting

void connecting_enter(void* context) {
    status_screen(of(context), "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
                  "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", "Connecting...", false);
}

bool connecting_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    // The event carries no status. The newest one is read from the model, so what counts is the
    // state now, not the one that caused the event.
    if (is_custom(event, AppEventAccountStateChange)) {
        switch (account_model_get_state(settings->model)) {
        case AccountModelStateConnectedNotLinked:
            replace(settings, AccountSceneNotLinkedMenu);
            break;
        case AccountModelStateConnectedLinked:
            replace(settings, AccountSceneLinkedInfo);
            break;
        default:
            break;
        }
        return true;
    }
    if (is_custom(event, AppEventWifiDisconnected)) {
        account_settings_leave_for_wifi(settings);
        return true;
    }
    if (is_back(event)) {
        settings_app_leave(settings->app);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Not linked: "Get pairing code"

void not_linked_enter(void* context) {
    menu_screen(of(context), "Get pairing code");
}

bool not_linked_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    if (is_custom(event, AppEventSceneEventsStart)) {
        // The menu does not follow status changes while it is open, so the state is checked at the
        // moment of the choice: only ConnectedNotLinked goes on to a PIN.
        switch (account_model_get_state(settings->model)) {
        case AccountModelStateConnectedLinked:
            replace(settings, AccountSceneLinkedInfo);
            break;
        case AccountModelStateConnectedNotLinked:
            scene_manager_next_scene(scenes_of(settings), AccountSceneLinkPin);
            break;
        default:
            replace(settings, AccountSceneConnecting);
            break;
        }
        return true;
    }
    if (is_custom(event, AppEventAccountLinkDone)) {
        replace(settings, AccountSceneConnecting);
        return true;
    }
    if (is_custom(event, AppEventWifiDisconnected)) {
        account_settings_leave_for_wifi(settings);
        return true;
    }
    if (is_back(event)) {
        settings_app_leave(settings->app);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Link PIN

void on_expired(void* context) {
    AccountSettings* settings = of(context);
    // The countdown calls once a second while expired: one request is enough.
    link_pin_view_set_expired_callback(settings->pin_views[kFront], nullptr, nullptr);
    // Event 7 is also what Ok posts, so a PIN running out and a new one asked for by hand take the
    // same path through link_pin_event to request_pin.
    settings_app_post_custom_event(settings->app, AppEventSceneEventsStart);
}

void request_pin(AccountSettings* settings) {
    // Forgetting the shown PIN makes show_new_pin accept whatever comes next, even the same digits
    // with the same expiry.
    settings->link_pin[0] = '\0';
    settings->pin_valid_untill = 0;
    gui_lock(settings->gui);
    for (LinkPinView* view : settings->pin_views) {
        link_pin_view_clear(view);
    }
    gui_unlock(settings->gui);
    // Asked after the GUI lock is released, so the display is not held up while the client is
    // called.
    account_model_request_link_pin(settings->model);
}

// Runs for PIN events and for status changes, so it has to cope with being called without news.
// Nothing happens if no PIN has come since the last request, or if PIN and expiry equal what is
// shown. For example, "4821" arrives and is shown; a status change right after finds the same pair
// and returns, so the countdown is not restarted. The same digits with a later expiry count as
// new.
void show_new_pin(AccountSettings* settings) {
    char pin[sizeof settings->link_pin];
    time_t valid_until;
    if (!account_model_get_pin(settings->model, pin, &valid_until) ||
        (std::strcmp(pin, settings->link_pin) == 0 && valid_until == settings->pin_valid_untill)) {
        return;
    }
    std::memcpy(settings->link_pin, pin, sizeof pin);
    settings->pin_valid_untill = valid_until;
    gui_lock(settings->gui);
    for (LinkPinView* view : settings->pin_views) {
        link_pin_view_set_pin(view, settings->link_pin, settings->pin_valid_untill);
    }
    // Set again for every new PIN, since on_expired takes it away. Only the front view reports, as
    // both countdowns run to the same moment and would otherwise ask twice.
    link_pin_view_set_expired_callback(settings->pin_views[kFront], on_expired, settings);
    gui_unlock(settings->gui);
}

void link_pin_enter(void* context) {
    AccountSettings* settings = of(context);
    gui_lock(settings->gui);
    settings->pin_views[kFront] = link_pin_view_front_alloc(front_parent(settings, true));
    settings->pin_views[kBack] = link_pin_view_back_alloc(settings_app_get_back_window(settings->app),
                                                          KORVANE_ACCOUNT_PAGE_HOST);
    gui_unlock(settings->gui);
    // The views must exist by now, since request_pin clears both. The new request also makes a PIN
    // left over from an earlier visit count for nothing.
    request_pin(settings);
}

bool link_pin_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    // Returning false leaves Back to the scene manager. The scenes the application can start in
    // handle Back themselves and leave the application.
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case AppEventSceneEventsStart:
        request_pin(settings);
        return true;
    case AppEventAccountLinkPin:
    case AppEventAccountStateChange:
        // The newest PIN decides, also when its own event was dropped from a full queue behind
        // a burst of status changes.
        show_new_pin(settings);
        return true;
    // Comes after three seconds without an answer, or at once when the answer held no PIN.
    case AppEventAccountLinkPinTimeout:
        replace(settings, AccountSceneError);
        return true;
    case AppEventAccountLinkDone:
        replace(settings, AccountSceneConnecting);
        return true;
    case AppEventWifiDisconnected:
        account_settings_leave_for_wifi(settings);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Linked: the account, its menu and unlinking

void linked_info_enter(void* context) {
    AccountSettings* settings = of(context);
    char email[kShortEmailSize];
    // Fetched before the GUI lock is taken, so the display does not wait for the client.
    short_email(settings, email, sizeof email);
    gui_lock(settings->gui);
    settings->info_views[kFront] = account_info_view_front_alloc(front_parent(settings, true));
    settings->info_views[kBack] = account_info_view_back_alloc(settings_app_get_back_window(settings->app));
    for (AccountInfoView* view : settings->info_views) {
        account_info_view_set_email(view, email);
    }
    gui_unlock(settings->gui);
}

bool linked_info_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    if (is_custom(event, AppEventSceneEventsStart)) {
        scene_manager_next_scene(scenes_of(settings), AccountSceneLinkedMenu);
        return true;
    }
    if (is_back(event)) {
        settings_app_leave(settings->app);
        return true;
    }
    return false;
}

void linked_menu_enter(void* context) {
    menu_screen(of(context), "Unlink account");
}

bool linked_menu_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    if (is_custom(event, AppEventSceneEventsStart)) {
        // Entered with next_scene, not replace, so that Cancel in the dialog can come back here
        // with previous_scene.
        scene_manager_next_scene(scenes_of(settings), AccountSceneUnlink);
        return true;
    }
    if (is_custom(event, AppEventAccountUnlinked)) {
        replace(settings, AccountSceneConnecting);
        return true;
    }
    return false;
}

// The option is added to the event number: Unlink, 0, gives 7 and Cancel, 1, gives 8, the two
// values unlink_event looks for.
void on_dialog(uint8_t option, void* context) {
    // Option 1 ("Cancel") comes as the next value after the choice.
    settings_app_post_custom_event(of(context)->app, AppEventSceneEventsStart + option);
}

void unlink_enter(void* context) {
    AccountSettings* settings = of(context);
    char email[kShortEmailSize];
    short_email(settings, email, sizeof email);
    gui_lock(settings->gui);
    settings->dialogs[kFront] = dialog_alloc(settings_app_get_front_window(settings->app));
    settings->dialogs[kBack] = dialog_alloc(settings_app_get_back_window(settings->app));
    for (Dialog* dialog : settings->dialogs) {
        dialog_set_text(dialog, "Unlink");
        dialog_set_text_sub(dialog, email);
        dialog_set_options(dialog, "Unlink", "Cancel");
        // Cancel is preselected, so pressing Ok without looking does not unlink.
        dialog_select_option(dialog, 1);
    }
    dialog_set_option_colors(settings->dialogs[kFront], color_hex_to_rgb(kRed), color_hex_to_rgb(kRed));
    dialog_set_callback(settings->dialogs[kFront], on_dialog, settings);
    gui_unlock(settings->gui);
}

bool unlink_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    if (is_custom(event, AppEventSceneEventsStart)) {
        // Leaves without waiting for the Unlinked event. That event is handled below for an
        // unlinking that arrives while the dialog is still open.
        account_model_unlink(settings->model);
        settings_app_leave(settings->app);
        return true;
    }
    if (is_custom(event, AppEventSceneEventsStart + 1)) {
        scene_manager_previous_scene(scenes_of(settings));
        return true;
    }
    if (is_custom(event, AppEventAccountUnlinked)) {
        replace(settings, AccountSceneConnecting);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Error

void error_enter(void* context) {
    status_screen(of(context), "/ext/apps_assets/settings/images/error_front_7x7.image",
                  "/ext/apps_assets/settings/images/error_back_10x10.image", "Cannot connect", true);
}

bool error_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* settings = of(context);
    // Ok leads to the Wi-Fi settings, not to another PIN request.
    if (is_custom(event, AppEventSceneEventsStart)) {
        account_settings_leave_for_wifi(settings);
        return true;
    }
    if (is_back(event)) {
        settings_app_leave(settings->app);
        return true;
    }
    return false;
}

// Indexed by AccountScene, so a row moved or inserted here must move in the enum too; row 2, say,
// must stay the link PIN. All rows share exit_scene, which suits each because it frees whatever
// exists.
const Scene kRows[AccountSceneCount] = {
    {connecting_enter, exit_scene, connecting_event, 0},
    {not_linked_enter, exit_scene, not_linked_event, 0},
    {link_pin_enter, exit_scene, link_pin_event, 0},
    {linked_info_enter, exit_scene, linked_info_event, 0},
    {linked_menu_enter, exit_scene, linked_menu_event, 0},
    {unlink_enter, exit_scene, unlink_event, 0},
    {error_enter, exit_scene, error_event, 0},
};

} // namespace

// Must name every row in order: run passes AccountSceneCount as the length.
const SceneArray account_scenes[AccountSceneCount] = {&kRows[0], &kRows[1], &kRows[2], &kRows[3], &kRows[4], &kRows[5], &kRows[6]};
