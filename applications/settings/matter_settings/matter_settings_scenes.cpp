// The main menu, the pairing codes, the three commissioning screens and the restart. Every scene
// first lets the commissioning news through, which replaces whatever is shown.

#include "matter_settings_private.h"

#include <desktop.h>
#include <nav_bar.h>
#include <power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "MatterSettings"

namespace {

constexpr const char* kLogo = "/ext/apps_assets/matter_settings/images/matter_back_21x21.image";
constexpr const char* kInfoIcon = "/ext/apps_assets/settings/images/info_front_7x7.image";
constexpr uint32_t kRebootDelayMs = 2500;
constexpr int kOverride = 100;
// Index the front and back entries of both the submenus and the status views.
constexpr size_t kFront = 0;
constexpr size_t kBack = 1;

// One row per status screen. The header goes to both displays; a null back_text leaves the back
// display without the additional line.
struct StatusScreen {
    const char* front_icon;
    const char* back_icon;
    const char* header;
    const char* back_text;
};

// Indexed by scene id minus SceneIdCommissionStart.
constexpr StatusScreen kScreens[] = {
    {"/ext/apps_assets/shared/animations/spinner_front_8x8.anim", "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
     "Connecting...", "Might take a few minutes"},
    {"/ext/apps_assets/settings/images/checkmark_front_8x6.image", "/ext/apps_assets/settings/images/checkmark_back_12x10.image",
     "Connected", nullptr},
    {"/ext/apps_assets/settings/images/cross_front_7x7.image", "/ext/apps_assets/settings/images/cross_back_10x11.image",
     "Cannot connect", nullptr},
    {"/ext/apps_assets/settings/images/spinner_front_7x7.image", "/ext/apps_assets/settings/images/spinner_back_16x16.image",
     "Restarting device...", nullptr},
};

MatterSettings* of(void* context) {
    return static_cast<MatterSettings*>(context);
}

SceneManager* scenes_of(MatterSettings* settings) {
    return settings_app_get_scene_manager(settings->app);
}

void stop_app(MatterSettings* settings) {
    settings_app_stop(settings->app);
}

// What the application handles before any scene. The event only says that the status changed;
// the newest status decides, so a dropped event of a burst loses nothing.
bool route(MatterSettings* settings, const SceneManagerEvent* event) {
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case AppEventMatterCommStart:
    case AppEventMatterCommComplete:
    case AppEventMatterCommFail: {
        uint32_t scene;
        // If Started and Complete are both published before the first event is handled, both
        // events read Complete here: the first brings up the "Connected" screen and the second
        // finds it already current.
        switch (settings->commissioning.load()) {
        case MatterCommissioningStatusStarted:
            scene = SceneIdCommissionStart;
            break;
        case MatterCommissioningStatusComplete:
            scene = SceneIdCommissionDone;
            break;
        case MatterCommissioningStatusFailed:
            scene = SceneIdCommissionFail;
            break;
        // Any other status consumes the event and leaves the present scene alone.
        default:
            return true;
        }
        // Replacing a scene with itself would free its widgets and build them again for nothing.
        if (scene_manager_get_current_scene_id(scenes_of(settings)) != scene) {
            scene_manager_replace_current_scene(scenes_of(settings), scene);
        }
        return true;
    }
    case AppEventRequiredWifiNotAvailable:
        desktop_replace_current_app(settings_app_get_desktop(settings->app), "wifi_settings", nullptr);
        return true;
    default:
        return false;
    }
}

// Copes with entries that were never filled: the pairing scene sets only the front one. The loop
// binds by reference so that the null lands in the array, and a second call finds nothing to free.
// It takes the GUI lock itself, which is why pairing_exit calls it before its own locked part.
void free_status_views(MatterSettings* settings) {
    gui_lock(settings->gui);
    for (StatusView*& view : settings->status_views) {
        if (view != nullptr) {
            status_view_free(view);
        }
        view = nullptr;
    }
    gui_unlock(settings->gui);
}

// ---------------------------------------------------------------------------------------------
// Main

void on_item(uint32_t index, void* context) {
    MatterSettings* settings = of(context);
    // The index is stored before the event is posted, because the event carries no index and
    // main_event reads it from here.
    settings->menu_idx.store(index);
    settings_app_post_custom_event(settings->app, SceneCustomEventMenuItemClicked);
}

// Builds the same menu on both displays. The fabrics are read before the GUI lock is taken, so the
// lock is not held during the service call. If that fails the application stops, and main_exit
// finds ui_initialized false and touches no submenu.
void main_enter(void* context) {
    MatterSettings* settings = of(context);
    settings->ui_initialized = false;
    MatterCommissionedFabrics fabrics{};
    if (matter_get_commissioned_fabrics(settings->matter, &fabrics) != MatterStatusOk) {
        VEXO_LOG_E(TAG, "fabrics unread");
        stop_app(settings);
        return;
    }
    gui_lock(settings->gui);
    widget_set_visible(nav_bar_get_base(settings_app_get_nav_bar(settings->app)), true);
    settings->submenus[kFront] = submenu_alloc(settings_app_get_front_window(settings->app));
    settings->submenus[kBack] = submenu_alloc(settings_app_get_back_window(settings->app));
    // Only the items of the back menu carry on_item, so a choice is reported from that menu alone.
    submenu_add_item(settings->submenus[kFront], "Pair device", SceneSubmenuIndexPairing, nullptr, nullptr);
    submenu_add_item(settings->submenus[kBack], "Pair device", SceneSubmenuIndexPairing, on_item, settings);
    // Without a pairing there is nothing to forget, so a count of 0 leaves "Pair device" as the
    // only item. The count is read again on each enter, so the menu follows pairings made in
    // between.
    if (fabrics.count != 0) {
        submenu_add_item(settings->submenus[kFront], "Forget all pairings", SceneSubmenuIndexReset, nullptr, nullptr);
        submenu_add_item(settings->submenus[kBack], "Forget all pairings", SceneSubmenuIndexReset, on_item, settings);
    }
    gui_unlock(settings->gui);
    settings->ui_initialized = true;
}

bool main_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* settings = of(context);
    if (route(settings, event)) {
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != SceneCustomEventMenuItemClicked) {
        return false;
    }
    switch (settings->menu_idx.load()) {
    case SceneSubmenuIndexPairing:
        scene_manager_next_scene(scenes_of(settings), SceneIdPairing);
        return true;
    case SceneSubmenuIndexReset:
        matter_factory_reset(settings->matter);
        scene_manager_next_scene(scenes_of(settings), SceneIdReboot);
        return true;
    // The menu hands out only the two indexes above, so any other value means the program is
    // broken and the check stops it.
    default:
        vexo_check(false);
        return false;
    }
}

void main_exit(void* context) {
    MatterSettings* settings = of(context);
    // A failed enter made no submenus, so there is nothing to free.
    if (!settings->ui_initialized) {
        return;
    }
    gui_lock(settings->gui);
    for (Submenu*& submenu : settings->submenus) {
        submenu_free(submenu);
        submenu = nullptr;
    }
    gui_unlock(settings->gui);
    settings->ui_initialized = false;
}

// ---------------------------------------------------------------------------------------------
// Pairing

void pairing_enter(void* context) {
    MatterSettings* settings = of(context);
    settings->ui_initialized = false;
    if (!matter_settings_check_wifi_connectivity(settings)) {
        return;
    }
    MatterCommissioningInfo info{};
    if (matter_enable_commissioning(settings->matter, &info) != MatterStatusOk) {
        VEXO_LOG_E(TAG, "commissioning not opened");
        stop_app(settings);
        return;
    }
    gui_lock(settings->gui);
    StatusView* prompt = status_view_alloc(settings_app_get_front_window(settings->app));
    status_view_set_icon(prompt, kInfoIcon);
    status_view_set_header(prompt, "Look at back\nscreen");
    settings->status_views[kFront] = prompt;
    // Above the navigation bar: the codes need the whole back display.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(settings->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    // The card hangs under the system layer and not under the application's back window, so
    // pairing_exit has to delete it explicitly.
    settings->back_codes = matter_code_view_alloc(system_back);
    matter_code_view_set_logo_path(settings->back_codes, kLogo);
    matter_code_view_set_codes(settings->back_codes, info.qr_code, info.manual_code);
    gui_unlock(settings->gui);
    // The override is in place before the blinking starts, and pairing_exit gives it back; each
    // enter that gets this far needs that exit.
    brightness_control_set_brightness_override(settings->brightness_control, BrightnessControlModuleStatusLights,
                                               kOverride);
    status_lights_run_preset(settings->status_lights, StatusLightsPresetBlink, color_hex_to_rgb(0xffffff));
    settings->ui_initialized = true;
}

bool pairing_event(const SceneManagerEvent* event, void* context) {
    return route(of(context), event);
}

void pairing_exit(void* context) {
    MatterSettings* settings = of(context);
    if (!settings->ui_initialized) {
        return;
    }
    free_status_views(settings);
    gui_lock(settings->gui);
    matter_code_view_free(settings->back_codes);
    gui_unlock(settings->gui);
    settings->back_codes = nullptr;
    // The blinking stops before the override is lifted, so it does not run on at another
    // brightness.
    status_lights_run_preset(settings->status_lights, StatusLightsPresetOff, color_hex_to_rgb(0));
    brightness_control_reset_brightness_override(settings->brightness_control, BrightnessControlModuleStatusLights);
    settings->ui_initialized = false;
}

// ---------------------------------------------------------------------------------------------
// Commissioning screens and the restart

void show_screen(MatterSettings* settings, MatterSettingsSceneId id) {
    const StatusScreen& screen = kScreens[id - SceneIdCommissionStart];
    gui_lock(settings->gui);
    settings->status_views[kFront] = status_view_alloc(settings_app_get_front_window(settings->app));
    settings->status_views[kBack] = status_view_alloc(settings_app_get_back_window(settings->app));
    status_view_set_icon(settings->status_views[kFront], screen.front_icon);
    status_view_set_icon(settings->status_views[kBack], screen.back_icon);
    for (StatusView* view : settings->status_views) {
        status_view_set_header(view, screen.header);
    }
    if (screen.back_text != nullptr) {
        status_view_set_additional_text(settings->status_views[kBack], screen.back_text);
    }
    if (id == SceneIdReboot) {
        widget_set_visible(nav_bar_get_base(settings_app_get_nav_bar(settings->app)), true);
    }
    gui_unlock(settings->gui);
}

void start_enter(void* context) {
    show_screen(of(context), SceneIdCommissionStart);
}

// Back is answered with true before route is asked, which counts it as handled and keeps the
// screen. Other events reach route, which moves on to the result once the status changes.
bool start_event(const SceneManagerEvent* event, void* context) {
    // Back would leave a controller half-way through commissioning.
    return event->type == SceneManagerEventTypeBack || route(of(context), event);
}

void done_enter(void* context) {
    show_screen(of(context), SceneIdCommissionDone);
}

void fail_enter(void* context) {
    show_screen(of(context), SceneIdCommissionFail);
}

bool result_event(const SceneManagerEvent* event, void* context) {
    // Back is left to the skeleton: the previous scene, or the settings menu when none is left.
    return route(of(context), event);
}

// Serves all four status scenes. It needs no ui_initialized check, since their enter has no early
// return and free_status_views skips null entries anyway.
void status_exit(void* context) {
    free_status_views(of(context));
}

void reboot_enter(void* context) {
    show_screen(of(context), SceneIdReboot);
    // Holds this thread for 2.5 seconds so that the restart message can be read. show_screen has
    // released the GUI lock by now, so the GUI is free to draw meanwhile.
    vexo_delay_ms(kRebootDelayMs);
    auto* power = static_cast<Power*>(vexo_record_open("power"));
    power_reboot(power, PowerRebootNormal);
    vexo_record_close("power");
}

// Swallows every event without asking route, so neither Back nor commissioning news takes the
// restart screen away.
bool reboot_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return true;
}

// Each row gives enter, exit and event handler, in the order of the scene ids.
const Scene kRows[SceneIdCount] = {
    {main_enter, main_exit, main_event, 0},
    {pairing_enter, pairing_exit, pairing_event, 0},
    {start_enter, status_exit, start_event, 0},
    {done_enter, status_exit, result_event, 0},
    {fail_enter, status_exit, result_event, 0},
    {reboot_enter, status_exit, reboot_event, 0},
};

} // namespace

// Entry n must point to the row of scene id n. SceneIdCount sizes both arrays, so an id added
// without its row and pointer still compiles and leaves a null entry here.
const SceneArray matter_scenes[SceneIdCount] = {&kRows[0], &kRows[1], &kRows[2], &kRows[3], &kRows[4], &kRows[5]};
