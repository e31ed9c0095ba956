// The scenes of the system settings. Widgets' callbacks (GUI thread) and the power service's
// events (its thread) only post events; the scenes act in the application's thread.

#include "system_settings.h"
#include "system_settings_private.h"

#include <dialog.h>
#include <label.h>
#include <power.h>
#include <settings_app.h>
#include <settings_app_descriptor.h>
#include <status_view.h>
#include <submenu.h>
#include <var_item_list.h>
#include <updater.h>
#include <vexo_hal_nvm.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <toolbox/update/factory_reset.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

// Runs the application as ten scenes over one SystemSettings, which the scene callbacks get as
// their context. A scene's enter builds a pair of widgets, one for the front window and one for
// the back, its exit frees them, and its event handler turns events into service calls or scene
// changes. Choosing a menu item pushes one location, so the way back to that menu has to pop
// exactly one, however many scenes were passed through. The application's thread touches widgets
// between gui_lock and gui_unlock. The entry function either fills in a descriptor or runs the
// scenes until the application ends.
#define TAG "SystemSettings"

namespace {

// The values are also the positions in kScenes, so a new scene needs its number here and its
// pointer at the same place there. SystemSceneCount sizes that array.
enum SystemScene : uint32_t {
    SystemSceneMain = 0,
    SystemScenePower = 1,
    SystemSceneShutDown = 2,
    SystemSceneUnplugUsb = 3,
    SystemSceneRestart = 4,
    SystemSceneRestarting = 5,
    SystemSceneInfo = 6,
    SystemSceneDebug = 7,
    SystemSceneFactoryReset = 8,
    SystemSceneResetting = 9,
    SystemSceneCount = 10,
};

// Scene events other than the menus' choices (which carry the item's index, 1 to 3).
enum SystemEvent : uint32_t {
    // This, SystemEventDevModeChanged and a menu's first choice all have the value 1. They don't
    // clash because a scene gives the number its own meaning: 1 is "Power" in the main menu, a USB
    // change in the unplug scene and a changed selector in the debug scene.
    SystemEventUsbChanged = 1,
    SystemEventDevModeChanged = 1,
    // Starts above the menus' choices. The confirming option, index 0, arrives as 10 and "Cancel",
    // index 1, as 11.
    SystemEventDialogOption = 10, // + the option's index
};

constexpr Color kWhite = {.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF};
constexpr Color kRed = {.b = 0x18, .g = 0x00, .r = 0xED, .a = 0xFF};
constexpr const char* kFrontFont = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
constexpr const char* kBackFont = "/ext/apps_assets/shared/fonts/kuvo_regular_7.font";
constexpr uint32_t kInfoPeriodMs = 500;
// Used twice: as the blocking pause before a plain restart and as the timer's delay before a
// factory reset first asks for its session.
constexpr uint32_t kRestartDelayMs = 2500;
// Between refusals of the update session a factory reset needs (another update holds it, or the
// battery is too low).
constexpr uint32_t kSessionRetryMs = 5000;
// A factory reset that failed after formatting restarts the device by itself after this long,
// unless Back does it first: the card is empty, so nothing else is worth staying for.
constexpr uint32_t kFailedResetRestartMs = 60000;
// The position is the selector's value, so it has to agree with dev_mode: 0 is "Off" and 1 is
// "On".
constexpr const char* kDevModes[] = {"Off", "On"};

// One menu entry. Its position in the array plus one is the event its choice posts, so reordering
// an array needs no other change.
struct MenuItem {
    const char* label;
    uint32_t scene;
    const char* location;
};

const MenuItem kMainItems[] = {{"Power", SystemScenePower, "POWER"},
                               {"Debug", SystemSceneDebug, "DEBUG"},
                               {"Factory reset", SystemSceneFactoryReset, "FACTORY RESET"}};
// The scene given for "Shut down" holds only while USB is unplugged; power_event puts the unplug
// scene in its place otherwise.
const MenuItem kPowerItems[] = {{"Shut down", SystemSceneShutDown, "SHUT DOWN"},
                                {"Restart device", SystemSceneRestart, "RESTART"},
                                {"Info", SystemSceneInfo, "INFO"}};

// State shared by the scenes. The widget pointers are valid only between the enter and the exit of
// the scene that made them. Scenes of one kind reuse the same pointers (both menus use front_menu
// and back_menu), so a scene's exit has to run before the next scene's enter, or the earlier pair
// is lost.
struct SystemSettings {
    SettingsApp* app;
    Power* power;
    // Menus: the item last chosen on each, selected again on return.
    std::atomic<uint32_t> main_choice{1};
    std::atomic<uint32_t> power_choice{1};
    Submenu* front_menu;
    Submenu* back_menu;
    Dialog* front_dialog;
    Dialog* back_dialog;
    StatusView* front_status;
    StatusView* back_status;
    Label* front_label;
    Label* back_label;
    VarItemList* front_list;
    VarItemList* back_list;
    // Written by the GUI thread in on_dev_mode and read by the application's thread in
    // debug_event, hence atomic.
    std::atomic<int32_t> dev_mode;
    // Set only while the unplug scene is entered.
    VexoPubSubSubscription* power_subscription;
    // Factory reset: the updater while the scene waits for its session, the wait, and how the
    // reset ended when it came back (Applied while it runs or the device is about to reset).
    Updater* updater;
    // A one-shot timer with two duties, told apart by reset_result when it fires: the next try for
    // the session, or the restart after a failed reset.
    VexoEventLoopTimer* reset_timer;
    FactoryResetResult reset_result;
};

SystemSettings* of(void* context) {
    return static_cast<SystemSettings*>(context);
}

Gui* gui_of(SystemSettings* system) {
    return settings_app_get_gui(system->app);
}

Widget* front(SystemSettings* system) {
    return settings_app_get_front_window(system->app);
}

Widget* back(SystemSettings* system) {
    return settings_app_get_back_window(system->app);
}

SceneManager* scenes_of(SystemSettings* system) {
    return settings_app_get_scene_manager(system->app);
}

// Back from a scene below the main one: its location goes, the scene manager goes back.
bool leave_on_back(SystemSettings* system, const SceneManagerEvent* event) {
    // Other event types fall through untouched, so handlers can pass on whatever they don't treat
    // themselves. False is returned for Back too, which leaves the scene change to the scene
    // manager.
    if (event->type == SceneManagerEventTypeBack) {
        settings_app_pop_location(system->app);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Menus

// GUI thread.
void on_menu_item(uint32_t index, void* context) {
    settings_app_post_custom_event(of(context)->app, index);
}

// Builds the same menu in both windows. N comes from the array, so the item count can't drift from
// the table. Selected counts from 1, like the events.
template <size_t N>
void menu_enter(SystemSettings* system, const MenuItem (&items)[N], uint32_t selected) {
    gui_lock(gui_of(system));
    system->front_menu = submenu_alloc(front(system));
    system->back_menu = submenu_alloc(back(system));
    for (uint32_t i = 0; i < N; ++i) {
        // Only the front menu gets a callback, so one choice posts one event; the back menu shows
        // the same labels. The index i + 1 keeps 0 free as a value that is no choice.
        submenu_add_item(system->front_menu, items[i].label, i + 1, on_menu_item, system);
        submenu_add_item(system->back_menu, items[i].label, i + 1, nullptr, nullptr);
    }
    submenu_set_selected_item_index(system->front_menu, selected);
    submenu_set_selected_item_index(system->back_menu, selected);
    gui_unlock(gui_of(system));
}

// Exit of both menu scenes, as they share the widget pointers.
void menu_exit(void* context) {
    SystemSettings* system = of(context);
    gui_lock(gui_of(system));
    submenu_free(system->front_menu);
    submenu_free(system->back_menu);
    gui_unlock(gui_of(system));
}

void main_enter(void* context) {
    menu_enter(of(context), kMainItems, of(context)->main_choice);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    // The range check guards the array access below. With three items, events 1 to 3 pass, and
    // event 2 reads kMainItems[1], "Debug".
    if (event->type != SceneManagerEventTypeCustom || event->event < 1 || event->event > std::size(kMainItems)) {
        // Back leaves the application: the skeleton asks for the settings menu.
        return false;
    }
    // Stored before the scene changes, so main_enter selects this item again when the user
    // returns.
    system->main_choice = event->event;
    const MenuItem& item = kMainItems[event->event - 1];
    // The one push that leave_on_back, cancel or a refused reset later undoes.
    settings_app_push_location(system->app, item.location);
    scene_manager_next_scene(scenes_of(system), item.scene);
    return true;
}

void power_enter(void* context) {
    menu_enter(of(context), kPowerItems, of(context)->power_choice);
}

bool power_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeCustom || event->event < 1 || event->event > std::size(kPowerItems)) {
        // Unlike the main menu, this scene has a location of its own ("POWER") to take away on
        // Back.
        return leave_on_back(system, event);
    }
    system->power_choice = event->event;
    const MenuItem& item = kPowerItems[event->event - 1];
    settings_app_push_location(system->app, item.location);
    uint32_t scene = item.scene;
    // USB is checked at the moment of the choice. The location "SHUT DOWN" is pushed in either
    // case, so the confirmation that later replaces the unplug scene needs no push of its own.
    if (scene == SystemSceneShutDown && power_is_usb_connected(system->power)) {
        scene = SystemSceneUnplugUsb;
    }
    scene_manager_next_scene(scenes_of(system), scene);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Confirmations

// GUI thread.
void on_dialog(uint8_t option, void* context) {
    // Keeps the GUI thread to posting: the answer is acted on later, in the scene's event handler.
    settings_app_post_custom_event(of(context)->app, SystemEventDialogOption + option);
}

// Builds a confirmation on both displays. The texts differ because the windows do, while the
// options are the same. Only the front dialog has a callback, so an answer is posted once.
void dialogs_enter(SystemSettings* system, const char* front_text, const char* back_text, const char* yes,
                   Color yes_color) {
    gui_lock(gui_of(system));
    system->front_dialog = dialog_alloc(front(system));
    system->back_dialog = dialog_alloc(back(system));
    dialog_set_text(system->front_dialog, front_text);
    dialog_set_text(system->back_dialog, back_text);
    for (Dialog* dialog : {system->front_dialog, system->back_dialog}) {
        // The order fixes the events: the confirming option has to stay first, since the handlers
        // treat option 0 as consent and option 1 as Cancel.
        dialog_set_options(dialog, yes, "Cancel");
    }
    dialog_set_option_colors(system->front_dialog, yes_color, kWhite);
    dialog_set_callback(system->front_dialog, on_dialog, system);
    gui_unlock(gui_of(system));
}

// Exit of the three confirmation scenes: shut down, restart and factory reset.
void dialogs_exit(void* context) {
    SystemSettings* system = of(context);
    gui_lock(gui_of(system));
    dialog_free(system->front_dialog);
    dialog_free(system->back_dialog);
    gui_unlock(gui_of(system));
}

// Cancel as Back: the location goes and the previous scene returns.
bool cancel(SystemSettings* system) {
    settings_app_pop_location(system->app);
    scene_manager_previous_scene(scenes_of(system));
    return true;
}

void shut_down_enter(void* context) {
    dialogs_enter(of(context), "Shut down\ndevice??", "Shut down device?", "Yes", kRed);
}

bool shut_down_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return leave_on_back(system, event);
    }
    // After a successful power_off the scene stays as it is, with the question still shown, until
    // the power goes.
    if (event->event == SystemEventDialogOption + 0) {
        // Refused when USB was plugged in meanwhile: back to the power menu.
        if (!power_off(system->power)) {
            cancel(system);
        }
        return true;
    }
    return event->event == SystemEventDialogOption + 1 ? cancel(system) : false;
}

void restart_enter(void* context) {
    dialogs_enter(of(context), "Restart device?", "Restart device?", "Restart", kWhite);
}

bool restart_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return leave_on_back(system, event);
    }
    if (event->event == SystemEventDialogOption + 0) {
        // No push or pop here: the location "RESTART" set by the power menu goes on standing over
        // the pause.
        scene_manager_next_scene(scenes_of(system), SystemSceneRestarting);
        return true;
    }
    return event->event == SystemEventDialogOption + 1 ? cancel(system) : false;
}

// ---------------------------------------------------------------------------------------------
// Status views

void status_enter(SystemSettings* system, const char* front_icon, const char* back_icon, const char* header) {
    // The lock is released again before this returns, so a caller may block afterwards without
    // stopping the GUI from drawing the new views.
    gui_lock(gui_of(system));
    system->front_status = status_view_alloc(front(system));
    system->back_status = status_view_alloc(back(system));
    status_view_set_icon(system->front_status, front_icon);
    status_view_set_icon(system->back_status, back_icon);
    status_view_set_header(system->front_status, header);
    status_view_set_header(system->back_status, header);
    gui_unlock(gui_of(system));
}

void status_exit(SystemSettings* system) {
    gui_lock(gui_of(system));
    status_view_free(system->front_status);
    status_view_free(system->back_status);
    gui_unlock(gui_of(system));
}

// Power service's thread.
void on_power_event(const void* message, void* context) {
    // The message only serves as a wake-up. Its contents are not forwarded, as unplug_event asks
    // the power service for the state when it runs, and so acts on the latest one even if several
    // changes are queued.
    if (static_cast<const PowerEvent*>(message)->type == PowerEventUsbConnectionStateUpdate) {
        settings_app_post_custom_event(of(context)->app, SystemEventUsbChanged);
    }
}

// The order matters: the views first, then the subscription, then one event posted by hand. That
// event makes unplug_event check the state once after the subscription stands, which closes the
// gap in which a change would go unseen.
void unplug_enter(void* context) {
    SystemSettings* system = of(context);
    status_enter(system, "/ext/apps_assets/settings/images/warning_front_8x8.image",
                 "/ext/apps_assets/settings/images/error_back_11x11.image", "Unplug USB cable\nto continue");
    system->power_subscription = vexo_pubsub_subscribe(power_get_pubsub(system->power), on_power_event, system);
    // Unplugged between the menu's check and the subscription: nothing else would tell.
    settings_app_post_custom_event(system->app, SystemEventUsbChanged);
}

void unplug_exit(void* context) {
    SystemSettings* system = of(context);
    // Unsubscribing comes first, so that no further power event is asked for once the scene is
    // being taken down.
    vexo_pubsub_unsubscribe(power_get_pubsub(system->power), system->power_subscription);
    system->power_subscription = nullptr;
    status_exit(system);
}

bool unplug_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return leave_on_back(system, event);
    }
    // An event while the cable is still in changes nothing, so the scene may be told any number of
    // times.
    if (event->event == SystemEventUsbChanged && !power_is_usb_connected(system->power)) {
        // The confirmation takes this scene's place: its Cancel returns to the power menu.
        scene_manager_replace_current_scene(scenes_of(system), SystemSceneShutDown);
    }
    return true;
}

// Shows the spinner, waits and reboots, all within the enter callback. The wait holds up the
// application's thread, so no event is handled during those 2500 ms and the restart can't be
// called off.
void restarting_enter(void* context) {
    SystemSettings* system = of(context);
    status_enter(system, "/ext/apps_assets/settings/images/spinner_front_7x7.image",
                 "/ext/apps_assets/settings/images/spinner_back_16x16.image", "Restarting device...");
    vexo_delay_ms(kRestartDelayMs);
    power_reboot(system->power, PowerRebootNormal);
}

void restarting_exit(void* context) {
    status_exit(of(context));
}

bool restarting_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    // Consumes everything, Back included, so the scene manager doesn't leave this scene while the
    // reboot is under way.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Power figures

void show_figures(void* context) {
    // Runs in the application's thread, once from info_enter and then on the loop's tick. The
    // figures are read and formatted before the GUI lock is taken, so the lock is held only for
    // setting the two labels.
    SystemSettings* system = of(context);
    PowerInfo info;
    power_get_info(system->power, &info);
    const std::string text =
        system_settings_power_text(info, power_get_temperature_battery_celsius(info.temperature_battery));
    gui_lock(gui_of(system));
    label_set_text(system->front_label, text.c_str());
    label_set_text(system->back_label, text.c_str());
    gui_unlock(gui_of(system));
}

// Makes one window's label for the page. The window itself is changed too: its scrollbar turns
// automatic, which info_exit has to undo.
Label* figures_label(Widget* window, const char* font) {
    widget_set_scrollbar_mode(window, WidgetScrollBarModeAuto);
    Label* label = label_alloc(window);
    label_set_font(label, font);
    // The text marks its captions with "#888888 ...#"; without this setting the marks would not be
    // read as colours.
    label_set_inline_text_color_formatting(label, true);
    return label;
}

void info_enter(void* context) {
    SystemSettings* system = of(context);
    gui_lock(gui_of(system));
    system->front_label = figures_label(front(system), kFrontFont);
    label_set_line_spacing(system->front_label, -2);
    system->back_label = figures_label(back(system), kBackFont);
    gui_unlock(gui_of(system));
    // Fills the labels at once; otherwise the page would stay empty until the first tick, 500 ms
    // later.
    show_figures(system);
    vexo_event_loop_tick_set(settings_app_get_event_loop(system->app), kInfoPeriodMs, show_figures, system);
}

void info_exit(void* context) {
    SystemSettings* system = of(context);
    // Ends the tick set in info_enter. Left running, show_figures would write to labels that are
    // freed just below.
    vexo_event_loop_tick_set(settings_app_get_event_loop(system->app), 0, nullptr, nullptr);
    gui_lock(gui_of(system));
    label_free(system->front_label);
    label_free(system->back_label);
    // The windows belong to the application and outlive this scene, so the scrollbar mode is put
    // back for the scenes that follow.
    for (Widget* window : {front(system), back(system)}) {
        widget_set_scrollbar_mode(window, WidgetScrollBarModeOff);
    }
    gui_unlock(gui_of(system));
}

bool info_event(const SceneManagerEvent* event, void* context) {
    return leave_on_back(of(context), event);
}

// ---------------------------------------------------------------------------------------------
// Debug

// GUI thread.
void on_dev_mode(VarItem* item, void* context) {
    SystemSettings* system = of(context);
    // The value is stored before the event is posted, since the event carries none and debug_event
    // reads dev_mode when it runs. After a quick On and Off both events may find 0, and the flag
    // still ends cleared.
    system->dev_mode = var_item_get_value(item);
    settings_app_post_custom_event(system->app, SystemEventDevModeChanged);
}

// Builds the selector for one window. With reacts false the list gets no callback, so only the
// front one reports changes.
VarItemList* dev_mode_list(SystemSettings* system, Widget* window, bool reacts) {
    VarItemList* list = var_item_list_alloc(window);
    VarItem* item = var_item_list_add_selector(list, "Dev mode", nullptr, kDevModes, 2,
                                               reacts ? on_dev_mode : nullptr, system);
    var_item_set_value(item, system->dev_mode);
    return list;
}

void debug_enter(void* context) {
    SystemSettings* system = of(context);
    // Read before the lists are built, because dev_mode_list takes its starting value from here.
    // Coming back to the scene therefore shows what is stored in the flag.
    system->dev_mode = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) ? 1 : 0;
    gui_lock(gui_of(system));
    system->front_list = dev_mode_list(system, front(system), true);
    system->back_list = dev_mode_list(system, back(system), false);
    gui_unlock(gui_of(system));
}

void debug_exit(void* context) {
    SystemSettings* system = of(context);
    gui_lock(gui_of(system));
    var_item_list_free(system->front_list);
    var_item_list_free(system->back_list);
    gui_unlock(gui_of(system));
}

bool debug_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return leave_on_back(system, event);
    }
    if (event->event != SystemEventDevModeChanged) {
        return false;
    }
    system->dev_mode ? vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug) : vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Factory reset

void factory_reset_enter(void* context) {
    dialogs_enter(of(context), "Reset\ndevice?", "Reset the device? All user\ndata will be erased", "Reset", kRed);
}

bool factory_reset_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return leave_on_back(system, event);
    }
    // The confirmation only moves on to the resetting scene; the session and the reset itself are
    // left to that scene's timer.
    if (event->event == SystemEventDialogOption + 0) {
        scene_manager_next_scene(scenes_of(system), SystemSceneResetting);
        return true;
    }
    return event->event == SystemEventDialogOption + 1 ? cancel(system) : false;
}

// The application's thread (the loop's timer). The session is asked for again while the loop runs,
// never in a loop of its own: the exit signal must still end the application (the mode switch,
// a battery that stays below what an update needs) without a reset.
void on_reset_timer(void* context) {
    SystemSettings* system = of(context);
    // Each try ends in one of two ways: a refusal arms the timer again for 5000 ms and returns to
    // the loop, a granted session goes on to the reset and is closed below.
    const UpdaterStatus status = updater_session_start(system->updater);
    if (status != UpdaterStatusOk) {
        VEXO_LOG_I(TAG, "Factory reset waits for the update session: %s", updater_get_status_string(status));
        vexo_event_loop_timer_start(system->reset_timer, kSessionRetryMs);
        return;
    }
    VexoString* reason = vexo_string_alloc();
    const FactoryResetResult result = factory_reset_perform(system->updater, false, reason);
    // Reached for every result of the reset, so a granted session is given back even when nothing
    // was applied.
    updater_session_stop(system->updater);
    if (result != FactoryResetApplied) {
        const char* prefix = result == FactoryResetRefused ? "Factory reset is not possible: " : "Factory reset failed: ";
        // The reason written by factory_reset_perform becomes part of the header, for example
        // "Factory reset failed: Manifest invalid".
        const std::string header = prefix + std::string(vexo_string_get_cstr(reason));
        VEXO_LOG_W(TAG, "%s", header.c_str());
        gui_lock(gui_of(system));
        for (StatusView* view : {system->front_status, system->back_status}) {
            status_view_set_header(view, header.c_str());
            status_view_set_additional_text(
                view, result == FactoryResetRefused ? "Back returns" : "Back restarts the device");
        }
        status_view_set_icon(system->front_status, "/ext/apps_assets/settings/images/warning_front_8x8.image");
        status_view_set_icon(system->back_status, "/ext/apps_assets/settings/images/error_back_11x11.image");
        gui_unlock(gui_of(system));
        // Only a failure arms the timer again. After a refusal the message stays until Back, with
        // no time limit.
        if (result == FactoryResetFailed) {
            vexo_event_loop_timer_start(system->reset_timer, kFailedResetRestartMs);
        }
    }
    vexo_string_free(reason);
    // Decides what the timer and Back do from now on. The timer's callback and the event handler
    // run in this same thread, so neither can see the timer armed above with the old result.
    system->reset_result = result;
    // Applied: the device resets into the recovery installation; this scene stays until then.
}

// The application's thread: the session's next try, or a failed reset's time is up.
void on_reset_timer_fired(void* context) {
    SystemSettings* system = of(context);
    // Failed can only have been set by an earlier run of on_reset_timer, so this firing is the end
    // of the 60000 ms wait and not a try for the session.
    if (system->reset_result == FactoryResetFailed) {
        power_reboot(system->power, PowerRebootNormal);
        return;
    }
    on_reset_timer(context);
}

// Unlike restarting_enter this waits on a timer, not in a delay, so the loop keeps running and
// events are still handled before and between the tries.
void resetting_enter(void* context) {
    SystemSettings* system = of(context);
    status_enter(system, "/ext/apps_assets/settings/images/spinner_front_7x7.image",
                 "/ext/apps_assets/settings/images/spinner_back_16x16.image", "Restarting device...");
    system->updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    // Set before the timer starts. A value left by an earlier refused or failed reset would
    // otherwise steer the timer and Back of this one.
    system->reset_result = FactoryResetApplied;
    system->reset_timer = vexo_event_loop_timer_alloc(settings_app_get_event_loop(system->app), on_reset_timer_fired,
                                                      VexoEventLoopTimerTypeOnce, system);
    vexo_event_loop_timer_start(system->reset_timer, kRestartDelayMs);
}

void resetting_exit(void* context) {
    SystemSettings* system = of(context);
    // The timer goes before the updater's record is closed, because its callback uses
    // system->updater.
    vexo_event_loop_timer_free(system->reset_timer);
    system->reset_timer = nullptr;
    vexo_record_close(RECORD_UPDATER);
    system->updater = nullptr;
    status_exit(system);
}

// Nothing takes the reset back once chosen, Back included; a refused reset goes back to the
// main menu, a failed one restarts the device.
bool resetting_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* system = of(context);
    if (event->type != SceneManagerEventTypeBack) {
        return true;
    }
    // While the reset waits or has been applied, the result is Applied and neither branch is
    // taken: Back is swallowed.
    if (system->reset_result == FactoryResetRefused) {
        settings_app_pop_location(system->app);
        // Goes straight to the main menu. A plain step back would land on the confirmation, whose
        // location has just been popped.
        scene_manager_search_and_switch_to_previous_scene(scenes_of(system), SystemSceneMain);
    } else if (system->reset_result == FactoryResetFailed) {
        power_reboot(system->power, PowerRebootNormal);
    }
    return true;
}

// Each entry starts with enter, exit and event handler. An exit has to match its enter's widgets:
// menus pair with menu_exit, confirmations with dialogs_exit.
const Scene kMain = {main_enter, menu_exit, main_event, 0};
const Scene kPower = {power_enter, menu_exit, power_event, 0};
const Scene kShutDown = {shut_down_enter, dialogs_exit, shut_down_event, 0};
const Scene kUnplug = {unplug_enter, unplug_exit, unplug_event, 0};
const Scene kRestart = {restart_enter, dialogs_exit, restart_event, 0};
const Scene kRestarting = {restarting_enter, restarting_exit, restarting_event, 0};
const Scene kInfo = {info_enter, info_exit, info_event, 0};
const Scene kDebug = {debug_enter, debug_exit, debug_event, 0};
const Scene kFactoryReset = {factory_reset_enter, dialogs_exit, factory_reset_event, 0};
const Scene kResetting = {resetting_enter, resetting_exit, resetting_event, 0};
// Same order as SystemScene, since the scenes are named by those numbers.
const SceneArray kScenes[SystemSceneCount] = {&kMain,    &kPower,      &kShutDown, &kUnplug,       &kRestart,
                                              &kRestarting, &kInfo,    &kDebug,    &kFactoryReset, &kResetting};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats one line of the figures page. The buffer holds 63 characters and the terminator, and
// vsnprintf cuts off what is longer, so a longer caption needs a larger buffer.
std::string format(const char* fmt, ...) {
    char buffer[64];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

} // namespace

// Builds the page, one figure per line. Voltages and currents come in thousandths and are divided
// by 1000: 3712 gives "3.71V" and -250 gives "-0.25A". The temperature is passed in already
// converted to degrees Celsius, which keeps this function free of calls to the power service.
std::string system_settings_power_text(const PowerInfo& info, float battery_celsius) {
    std::string text = format("#888888 Battery level:# %u%%\n", info.charge);
    text += format("#888888 State:# %s\n", info.is_charging ? "Charging" : "Discharging");
    text += format("#888888 Battery volt:# %.2fV\n", static_cast<double>(info.voltage_battery) / 1000.0);
    text += format("#888888 Battery curr:# %.2fA\n", static_cast<double>(info.current_battery) / 1000.0);
    text += format("#888888 Battery temp:# %.1fC\n", static_cast<double>(battery_celsius));
    text += format("#888888 USB volt:# %.2fV\n", static_cast<double>(info.voltage_usb) / 1000.0);
    text += format("#888888 USB current:# %.2fA\n", static_cast<double>(info.current_usb) / 1000.0);
    return text;
}

extern "C" int32_t system_settings_entry(void* arg) {
    // A descriptor means the caller only wants titles and icons: no record is opened and no scene
    // runs.
    if (arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        vexo_string_set_str(descriptor->front_title, "System");
        vexo_string_set_str(descriptor->back_title, "System");
        vexo_string_set_str(descriptor->front_icon,
                            "/ext/apps_assets/system_settings/images/system_settings_front_8x8.image");
        vexo_string_set_str(descriptor->back_icon,
                            "/ext/apps_assets/system_settings/images/system_settings_back_11x11.image");
        return 0;
    }
    // The braces zero the members that have no initialiser, so the pointers start as null.
    auto* system = new SystemSettings{};
    system->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    const SettingsAppConfig config = {"system_settings", "System", kScenes, SystemSceneCount, SystemSceneMain, system};
    // Runs the whole application and returns when it ends. The scenes reach the application
    // through system->app, beginning with main_enter, so the pointer is handed over by address to
    // be set before they run.
    settings_app_execute(&config, &system->app);
    // Only after the scenes have ended: they use both the power service and the structure deleted
    // next.
    vexo_record_close(POWER_RECORD);
    delete system;
    return 0;
}
