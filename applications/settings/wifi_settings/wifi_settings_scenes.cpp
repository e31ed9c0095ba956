// The six screens. Wi-Fi news arrives as custom event 1; every scene re-reads the model then, so
// a change dropped from a full queue is made good by the next one.

#include "wifi_settings_private.h"

#include <image.h>
#include <settings_ok_key.h>

#include <core/check.h>

#include <string>

namespace {

// Builds the screens for both displays and moves between them. An enter function creates views
// under the GUI lock and stores them in the shared WifiSettingsApp, the event function reacts to
// keys and Wi-Fi changes, and one common exit function frees whatever was stored. The usual path
// runs from the state screen to the menu, then to the address or to the forget question, and from
// there to the disconnecting screen, which ends the application. Event numbers 2 and 3 are reused
// by several scenes, so their meaning depends on the scene that receives them.
constexpr const char* kImages = "/ext/apps_assets/wifi_settings/images/";
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr const char* kFont9 = "/ext/apps_assets/shared/fonts/kuvo_regular_9.font";
constexpr uint32_t kFrontConnected = 0x00B8D9;
constexpr uint32_t kFrontOffline = 0xED0018;
constexpr uint32_t kScrollMs = 3000;
constexpr size_t kFront = 0;
constexpr size_t kBack = 1;

// The context is the scene_context set in run(), and the view callbacks here are registered with
// the same pointer, so one cast serves both.
WifiSettingsApp* of(void* context) {
    return static_cast<WifiSettingsApp*>(context);
}

SceneManager* scenes_of(WifiSettingsApp* settings) {
    return settings_app_get_scene_manager(settings->app);
}

// Joins the folder and a file name: "back_arrow_5x5.image" gives
// "/ext/apps_assets/wifi_settings/images/back_arrow_5x5.image".
std::string image(const char* name) {
    return std::string(kImages) + name;
}

// The label belongs to its parent and goes when the scene's root is freed, so callers may drop the
// returned pointer for fixed text. The x and y values are offsets from the alignment point: with
// AlignRightMid, an x of -6 moves the label inward from the right edge. Call with the GUI lock
// held.
Label* label_at(Widget* parent, const char* font, const char* text, Align align, int32_t x, int32_t y) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    widget_set_align(label_get_base(label), align);
    widget_set_pos(label_get_base(label), x, y);
    return label;
}

// Same ownership and offset rules as label_at: keep the pointer only if the source has to change
// later.
Image* image_at(Widget* parent, const std::string& path, Align align, int32_t x, int32_t y) {
    Image* picture = image_alloc(parent);
    image_set_source(picture, path.c_str());
    widget_set_align(image_get_base(picture), align);
    widget_set_pos(image_get_base(picture), x, y);
    return picture;
}

// The front root takes Ok and Start for the scene; the back one only shows (both displays get
// every key, so one taker is enough).
void alloc_roots(WifiSettingsApp* settings, uint32_t ok_event) {
    settings->views[kFront].root =
        settings_ok_key_alloc(settings_app_get_front_window(settings->app), settings->app, ok_event);
    Widget* back = widget_alloc(settings_app_get_back_window(settings->app));
    widget_set_width(back, LV_PCT(100));
    widget_set_height(back, LV_PCT(100));
    settings->views[kBack].root = back;
}

// Serves every scene, though each one fills only some of the fields, hence the null checks. The
// pointers are reset after freeing so that the next exit does not free a view twice.
void free_views(WifiSettingsApp* settings) {
    gui_lock(settings->gui);
    for (WifiSettingsViews& views : settings->views) {
        if (views.root != nullptr) {
            widget_free(views.root);
        }
        // Only the root is freed above; the labels and icons are its children, so their pointers
        // are simply cleared with it.
        views = {};
    }
    for (WifiNotConnectedView*& view : settings->not_connected) {
        if (view != nullptr) {
            wifi_not_connected_view_free(view);
        }
        view = nullptr;
    }
    for (Submenu*& submenu : settings->submenus) {
        if (submenu != nullptr) {
            submenu_free(submenu);
        }
        submenu = nullptr;
    }
    for (Dialog*& dialog : settings->dialogs) {
        if (dialog != nullptr) {
            dialog_free(dialog);
        }
        dialog = nullptr;
    }
    for (StatusView*& view : settings->status_views) {
        if (view != nullptr) {
            status_view_free(view);
        }
        view = nullptr;
    }
    gui_unlock(settings->gui);
}

void exit_scene(void* context) {
    free_views(of(context));
}

// The type is tested as well as the number, because a number names one of these events only when
// the event is a custom one.
bool is_state_change(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeCustom && event->event == WifiSettingsEventStateChanged;
}

bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

// ---------------------------------------------------------------------------------------------
// Not connected

void not_connected_enter(void* context) {
    WifiSettingsApp* settings = of(context);
    gui_lock(settings->gui);
    settings->not_connected[kFront] = wifi_not_connected_view_front_alloc(settings_app_get_front_window(settings->app));
    // Above the navigation bar: the view needs the whole back display for its QR code.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(settings->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    settings->not_connected[kBack] = wifi_not_connected_view_back_alloc(system_back);
    gui_unlock(settings->gui);
}

bool not_connected_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* settings = of(context);
    if (is_state_change(event)) {
        // Only a reached network leaves this screen. While the service is still connecting, the
        // model says Disconnected and the screen stays; the event counts as handled either way.
        if (wifi_model_get_state(settings->model) == WifiModelStateConnected) {
            // Replaced rather than pushed, so this scene does not remain below the state screen.
            scene_manager_replace_current_scene(scenes_of(settings), WifiSettingsSceneState);
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// State

void show_state(WifiSettingsApp* settings) {
    // The model is read before the GUI lock is taken, so the displays are not held up while the
    // service answers. State and name come from two separate snapshots; a change between them
    // brings another event and another redraw.
    const bool connected = wifi_model_get_state(settings->model) == WifiModelStateConnected;
    char ssid[WIFI_SSID_SIZE];
    wifi_model_get_ssid(settings->model, ssid, sizeof ssid);
    gui_lock(settings->gui);
    WifiSettingsViews& front = settings->views[kFront];
    WifiSettingsViews& back = settings->views[kBack];
    // Everything short of Connected reads as Offline, so a network that is still connecting also
    // gets the error icons.
    const char* status = connected ? "Connected" : "Offline";
    image_set_source(front.icon, image(connected ? "wifi_front_ok_8x8.image" : "wifi_front_error_8x8.image").c_str());
    image_set_source(back.icon, image(connected ? "wifi_back_ok_11x11.image" : "wifi_back_error_11x11.image").c_str());
    label_set_text(front.status, status);
    label_set_text_color(front.status, color_hex_to_rgb(connected ? kFrontConnected : kFrontOffline));
    label_set_text(back.status, status);
    label_set_text(front.ssid, ssid);
    label_set_text(back.ssid, ssid);
    gui_unlock(settings->gui);
}

// The width must be fixed for the text to have something to overflow; a longer name then scrolls
// in a circle instead of widening the label. Returns the same label so that calls can be nested.
Label* scrolling(Label* label, int32_t width) {
    widget_set_width(label_get_base(label), width);
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular, kScrollMs);
    return label;
}

void state_enter(void* context) {
    WifiSettingsApp* settings = of(context);
    gui_lock(settings->gui);
    alloc_roots(settings, WifiSettingsEventFirst);
    WifiSettingsViews& front = settings->views[kFront];
    // The error icon and the empty texts are placeholders. Only the fields kept in views are
    // updated later; the ">" labels never change.
    front.icon = image_at(front.root, image("wifi_front_error_8x8.image"), AlignLeftMid, 0, 0);
    front.status = label_at(front.root, kFont5, "", AlignTopLeft, 10, 1);
    // Starts at x 10 and is 54 wide, so the name ends at x 64.
    front.ssid = scrolling(label_at(front.root, kFont5, "", AlignTopLeft, 10, 8), 54);
    label_at(front.root, kFont5, ">", AlignRightMid, 0, 0);
    WifiSettingsViews& back = settings->views[kBack];
    back.icon = image_at(back.root, image("wifi_back_error_11x11.image"), AlignLeftMid, 8, 0);
    back.status = label_at(back.root, kFont9, "", AlignTopLeft, 26, 16);
    back.ssid = scrolling(label_at(back.root, kFont7, "", AlignTopLeft, 26, 32), 116);
    label_at(back.root, kFont9, ">", AlignRightMid, -6, 0);
    gui_unlock(settings->gui);
    // Called after the unlock, because show_state takes the GUI lock itself, and only now, because
    // it writes through the view pointers stored above.
    show_state(settings);
}

bool state_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* settings = of(context);
    if (is_state_change(event)) {
        // With no network left to show, the scene gives way to the not-connected one. Any other
        // state, a lost connection included, only redraws.
        if (wifi_model_get_state(settings->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(scenes_of(settings), WifiSettingsSceneNotConnected);
        } else {
            show_state(settings);
        }
        return true;
    }
    if (is_custom(event, WifiSettingsEventFirst)) {
        scene_manager_next_scene(scenes_of(settings), WifiSettingsSceneMenu);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Menu

void on_menu_item(uint32_t index, void* context) {
    // The item's index is already the event number: "Forget network" is added with
    // WifiSettingsEventSecond, so choosing it posts 3 and menu_event opens the question.
    settings_app_post_custom_event(of(context)->app, index);
}

void menu_enter(void* context) {
    WifiSettingsApp* settings = of(context);
    gui_lock(settings->gui);
    settings->submenus[kFront] = submenu_alloc(settings_app_get_front_window(settings->app));
    settings->submenus[kBack] = submenu_alloc(settings_app_get_back_window(settings->app));
    submenu_add_item(settings->submenus[kFront], "View IP address", WifiSettingsEventFirst, on_menu_item, settings);
    submenu_add_item(settings->submenus[kFront], "Forget network", WifiSettingsEventSecond, on_menu_item, settings);
    // The back menu mirrors the front one but has no callbacks. Both displays receive every key,
    // so a second callback would post each choice twice.
    submenu_add_item(settings->submenus[kBack], "View IP address", WifiSettingsEventFirst, nullptr, nullptr);
    submenu_add_item(settings->submenus[kBack], "Forget network", WifiSettingsEventSecond, nullptr, nullptr);
    gui_unlock(settings->gui);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* settings = of(context);
    // The items do not depend on the connection, so a change matters only when no network is left;
    // otherwise it is consumed without a redraw.
    if (is_state_change(event)) {
        if (wifi_model_get_state(settings->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(scenes_of(settings), WifiSettingsSceneNotConnected);
        }
        return true;
    }
    if (is_custom(event, WifiSettingsEventFirst)) {
        scene_manager_next_scene(scenes_of(settings), WifiSettingsSceneInfo);
        return true;
    }
    if (is_custom(event, WifiSettingsEventSecond)) {
        scene_manager_next_scene(scenes_of(settings), WifiSettingsSceneForget);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Info

void show_address(WifiSettingsApp* settings) {
    char address[WIFI_IPV4_TEXT_SIZE];
    wifi_model_get_ip_text(settings->model, address, sizeof address);
    gui_lock(settings->gui);
    label_set_text(settings->views[kFront].address, address);
    label_set_text(settings->views[kBack].address, address);
    gui_unlock(settings->gui);
}

void info_enter(void* context) {
    WifiSettingsApp* settings = of(context);
    gui_lock(settings->gui);
    // Ok posts the same event number as on the state screen, but info_event answers it by going
    // back.
    alloc_roots(settings, WifiSettingsEventFirst);
    WifiSettingsViews& front = settings->views[kFront];
    image_at(front.root, image("back_arrow_5x5.image"), AlignLeftMid, 1, 0);
    label_at(front.root, kFont5, "IP address ", AlignTopLeft, 9, 1);
    front.address = label_at(front.root, kFont5, "", AlignTopLeft, 9, 8);
    WifiSettingsViews& back = settings->views[kBack];
    label_at(back.root, kFont9, "IP address ", AlignTopMid, 0, 6);
    back.address = label_at(back.root, kFont9, "", AlignTopMid, 0, 22);
    // A white box that shrinks to its content, with black text inside, makes the hint look like a
    // button. It is only a picture of one: the key is taken by the front root.
    Widget* box = widget_alloc(back.root);
    widget_set_size_content(box);
    widget_set_background_color(box, color_hex_to_rgb(0xffffff));
    widget_set_padding(box, 4, 4, 1, 1);
    widget_set_align(box, AlignBottomMid);
    widget_set_pos_y(box, -4);
    lv_obj_set_style_radius(&box->base, 3, 0);
    Label* hint = label_at(box, kFont7, "> Back", AlignCenter, 0, 0);
    label_set_text_color(hint, color_hex_to_rgb(0x000000));
    gui_unlock(settings->gui);
    show_address(settings);
}

bool info_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* settings = of(context);
    // The address may change while it is on show, so each change reads it again. After a lost
    // connection the text turns to "none" and the screen stays, unless the service comes to rest
    // without a network.
    if (is_state_change(event)) {
        if (wifi_model_get_state(settings->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(scenes_of(settings), WifiSettingsSceneNotConnected);
        } else {
            show_address(settings);
        }
        return true;
    }
    if (is_custom(event, WifiSettingsEventFirst)) {
        scene_manager_previous_scene(scenes_of(settings));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Forget

void on_dialog(uint8_t option, void* context) {
    // Options count from 0 in the order given to dialog_set_options: 0 is "Forget" and posts event
    // 2, and 1 is "Cancel" and posts event 3.
    settings_app_post_custom_event(of(context)->app, option == 0 ? WifiSettingsEventFirst : WifiSettingsEventSecond);
}

void forget_enter(void* context) {
    WifiSettingsApp* settings = of(context);
    gui_lock(settings->gui);
    settings->dialogs[kFront] = dialog_alloc(settings_app_get_front_window(settings->app));
    settings->dialogs[kBack] = dialog_alloc(settings_app_get_back_window(settings->app));
    for (Dialog* dialog : settings->dialogs) {
        dialog_set_text(dialog, "Forget network?");
        dialog_set_options(dialog, "Forget", "Cancel");
    }
    dialog_set_option_colors(settings->dialogs[kFront], color_hex_to_rgb(kFrontOffline), color_hex_to_rgb(0xffffff));
    // Only the front dialog reports the choice; with a callback on both, one key press would post
    // two events.
    dialog_set_callback(settings->dialogs[kFront], on_dialog, settings);
    gui_unlock(settings->gui);
}

bool forget_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* settings = of(context);
    if (is_custom(event, WifiSettingsEventFirst)) {
        // Replaces the question, so the disconnecting scene does not sit on top of an already
        // answered dialog.
        scene_manager_replace_current_scene(scenes_of(settings), WifiSettingsSceneDisconnecting);
        return true;
    }
    if (is_custom(event, WifiSettingsEventSecond)) {
        scene_manager_previous_scene(scenes_of(settings));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Disconnecting

// Connecting and reconnecting are left to settle first: forgetting needs a resting service.
void forget_when_settled(WifiSettingsApp* settings) {
    // NotConfigured and Connected are the settled states that let the work go on. For example,
    // opened while connecting, the scene returns here and waits; the change to Connected then
    // posts event 1, and disconnecting_event calls this again.
    if (settings->forgotten || wifi_model_get_state(settings->model) == WifiModelStateDisconnected) {
        return;
    }
    // Set before the call, because disconnecting changes the state and so posts further events
    // that lead back here; the flag keeps them from forgetting and leaving a second time.
    settings->forgotten = true;
    wifi_model_forget(settings->model);
    settings_app_leave(settings->app);
}

void disconnecting_enter(void* context) {
    WifiSettingsApp* settings = of(context);
    gui_lock(settings->gui);
    settings->status_views[kFront] = status_view_alloc(settings_app_get_front_window(settings->app));
    settings->status_views[kBack] = status_view_alloc(settings_app_get_back_window(settings->app));
    status_view_set_icon(settings->status_views[kFront], "/ext/apps_assets/shared/animations/spinner_front_8x8.anim");
    status_view_set_icon(settings->status_views[kBack], "/ext/apps_assets/shared/animations/spinner_back_16x16.anim");
    for (StatusView* view : settings->status_views) {
        status_view_set_header(view, "Disconnecting...");
    }
    // The lock is released before forgetting, which can block for a while; holding it would keep
    // the spinner from being drawn.
    gui_unlock(settings->gui);
    forget_when_settled(settings);
}

bool disconnecting_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* settings = of(context);
    if (is_state_change(event)) {
        forget_when_settled(settings);
        return true;
    }
    // Back gives up waiting. If the service has not settled yet, the application is left with the
    // network still saved.
    if (event->type == SceneManagerEventTypeBack) {
        settings_app_leave(settings->app);
        return true;
    }
    return false;
}

// The rows must stay in the order of WifiSettingsScene, since scenes are requested by those
// values: WifiSettingsSceneForget is 4 and must find the forget functions in the fifth row.
const Scene kRows[WifiSettingsSceneCount] = {
    {not_connected_enter, exit_scene, not_connected_event, 0},
    {state_enter, exit_scene, state_event, 0},
    {menu_enter, exit_scene, menu_event, 0},
    {info_enter, exit_scene, info_event, 0},
    {forget_enter, exit_scene, forget_event, 0},
    {disconnecting_enter, exit_scene, disconnecting_event, 0},
};

} // namespace

const SceneArray wifi_settings_scenes[WifiSettingsSceneCount] = {&kRows[0], &kRows[1], &kRows[2], &kRows[3], &kRows[4], &kRows[5]};
