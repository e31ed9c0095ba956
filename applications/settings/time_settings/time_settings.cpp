// Three scenes: the menu, the zone list and the format. The lists' callbacks run in the GUI
// thread and only post events; the time service is asked in the application's thread.

#include "time_settings.h"

#include <settings_app.h>
#include <settings_app_descriptor.h>
#include <submenu.h>
#include <time_service.h>
#include <toolbox/tzutil.h>
#include <var_item_list.h>

#include <core/log.h>
#include <core/record.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#define TAG "TZ_SCENE"

namespace {

// The values serve twice: as positions in kScenes and as the item indexes of the menu, which lets
// a chosen index be used directly as the next scene.
enum TimeScene : uint32_t {
    TimeSceneMenu = 0,
    TimeSceneZone = 1,
    TimeSceneFormat = 2,
    TimeSceneCount = 3,
};

// One event serves all the scenes. What the accompanying chosen value means depends on the scene
// that receives it: a scene number, a position in the zone list, or a format option.
enum TimeEvent : uint32_t {
    TimeEventChosen = 1,
};

// The position is the selector's value: 0 for 24h and 1 for 12h. format_event() and format_list()
// depend on this order.
constexpr const char* time_settings_format_names[] = {"24h", "12h"};

// The context handed to every scene handler and list callback. The menu and zone scenes share
// front_menu and back_menu, so one scene's exit has to free them before the other's enter
// allocates again. zones is filled only while the zone scene is open.
struct TimeSettingsApp {
    SettingsApp* app;
    Time* time;
    Submenu* front_menu;
    Submenu* back_menu;
    VarItemList* front_list;
    VarItemList* back_list;
    TzutilTzInfoList zones;
    // Chosen in the GUI thread, acted on in the application's.
    std::atomic<uint32_t> chosen;
};

DateTime utc_now() {
    return datetime_timestamp_ms_to_datetime(static_cast<int64_t>(time_get_timestamp_ms())).dt;
}

// GUI thread.
void on_chosen(uint32_t index, void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    // Stored before the event is posted, so the handler in the application's thread finds the
    // index that belongs to it.
    time->chosen = index;
    settings_app_post_custom_event(time->app, TimeEventChosen);
}

void free_menus(TimeSettingsApp* time) {
    Gui* gui = settings_app_get_gui(time->app);
    // The widgets are also used by the GUI thread, so they are created and freed only under the
    // GUI lock.
    gui_lock(gui);
    submenu_free(time->front_menu);
    submenu_free(time->back_menu);
    gui_unlock(gui);
    time->front_menu = nullptr;
    time->back_menu = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Menu

void menu_enter(void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    TimeSettings settings;
    // Read on every entry and not kept, so returning from the zone or format scene shows what was
    // just saved.
    time_get_settings(time->time, &settings);
    const DateTime now = utc_now();
    utz_offset_t offset;
    // The offset itself is not used here; the call is made for the letters, which depend on
    // whether summer time is in force at now. Put into the zone's formatter they give, for Berlin,
    // CET in January and CEST in July.
    const char* letters = utz_get_current_offset(&settings.timezone, &now, &offset);
    // Seven characters and the terminator, the same width as the field on the front display;
    // snprintf cuts off anything longer.
    char abbreviation[8];
    std::snprintf(abbreviation, sizeof(abbreviation), settings.timezone.abrev_formatter, letters);
    const char* format = time_settings_format_names[settings.time_format == TimeSettingTimeFormat12h ? 1 : 0];
    char line[40];
    Gui* gui = settings_app_get_gui(time->app);
    gui_lock(gui);
    time->front_menu = submenu_alloc(settings_app_get_front_window(time->app));
    time->back_menu = submenu_alloc(settings_app_get_back_window(time->app));
    // Width and precision are both 7, so the text is right-aligned and never wider than the field:
    // "CEST" becomes "Time zone   CEST>".
    std::snprintf(line, sizeof(line), "Time zone%7.7s>", abbreviation);
    submenu_add_item(time->front_menu, line, TimeSceneZone, on_chosen, time);
    std::snprintf(line, sizeof(line), "Time format%6.6s>", format);
    submenu_add_item(time->front_menu, line, TimeSceneFormat, on_chosen, time);
    std::snprintf(line, sizeof(line), "Time zone %10.10s>", abbreviation);
    // The back display only mirrors the menu. Its items have no callback, so a choice is posted
    // once, from the front list.
    submenu_add_item(time->back_menu, line, TimeSceneZone, nullptr, nullptr);
    std::snprintf(line, sizeof(line), "Time format%10.10s>", format);
    submenu_add_item(time->back_menu, line, TimeSceneFormat, nullptr, nullptr);
    gui_unlock(gui);
}

void menu_exit(void* context) {
    free_menus(static_cast<TimeSettingsApp*>(context));
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event != TimeEventChosen) {
        return false;
    }
    // chosen is the index of the menu item, TimeSceneZone or TimeSceneFormat, and so already the
    // number of the scene to open.
    scene_manager_next_scene(settings_app_get_scene_manager(time->app), time->chosen);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time zone

void zone_enter(void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    settings_app_push_location(time->app, "TIME ZONE");
    TimeSettings settings;
    time_get_settings(time->time, &settings);
    const DateTime now = utc_now();
    // Compiled for the present moment, so the offsets include summer time: London is listed with
    // +01:00 in July. The list is kept until zone_exit(), because zone_event() looks up the chosen
    // index in it.
    time->zones = tzutil_compile_zone_list(&now);
    Gui* gui = settings_app_get_gui(time->app);
    gui_lock(gui);
    time->front_menu = submenu_alloc(settings_app_get_front_window(time->app));
    time->back_menu = submenu_alloc(settings_app_get_back_window(time->app));
    // Stands for "not found"; if no entry has the saved zone's name, the lists keep their initial
    // selection.
    uint32_t selected = UINT32_MAX;
    for (size_t i = 0; i < time->zones.count; ++i) {
        const TzutilTzInfo& zone = time->zones.entries[i];
        char offset[DATETIME_OFFSET_TEXT_SIZE];
        datetime_format_offset(&zone.offset, offset);
        char line[48];
        std::snprintf(line, sizeof(line), "UTC%s, %s", offset, zone.name);
        // The position in zones is the item's index on both displays, and it comes back through
        // on_chosen().
        const auto index = static_cast<uint32_t>(i);
        submenu_add_item(time->front_menu, line, index, on_chosen, time);
        submenu_add_item(time->back_menu, line, index, nullptr, nullptr);
        // Compared by name, which is also the key zone_event() uses to look the zone up again.
        if (std::strcmp(zone.name, settings.timezone.name) == 0) {
            selected = index;
        }
    }
    if (selected != UINT32_MAX) {
        submenu_set_selected_item_index(time->front_menu, selected);
        submenu_set_selected_item_index(time->back_menu, selected);
    }
    gui_unlock(gui);
}

void zone_exit(void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    free_menus(time);
    tzutil_info_list_free(&time->zones);
    // Leaves the count at 0, so no index passes the range check in zone_event() until the list is
    // compiled again.
    time->zones = {};
    settings_app_pop_location(time->app);
}

bool zone_event(const SceneManagerEvent* event, void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    // The index crossed over from the GUI thread, so it is checked against the list before it is
    // used. An index equal to the count is already out of range.
    if (event->type != SceneManagerEventTypeCustom || event->event != TimeEventChosen ||
        time->chosen >= time->zones.count) {
        return false;
    }
    const char* name = time->zones.entries[time->chosen].name;
    VEXO_LOG_D(TAG, "Selected: %s", name);
    // The whole settings are read and only the zone replaced, because the service takes the
    // complete structure; the time format would otherwise be lost.
    TimeSettings settings;
    time_get_settings(time->time, &settings);
    // If the name is not found, the second call is skipped and nothing is saved. Either failure is
    // logged, and the scene is still left for the menu.
    if (!utz_get_zone_by_name(name, &settings.timezone) || !time_set_settings(time->time, &settings)) {
        VEXO_LOG_E(TAG, "Error setting timezone");
    }
    // Comes last, since leaving the scene runs zone_exit(), which frees the list that name was
    // taken from.
    scene_manager_previous_scene(settings_app_get_scene_manager(time->app));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time format

// GUI thread.
void on_format_changed(VarItem* item, void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    time->chosen = static_cast<uint32_t>(var_item_get_value(item));
    settings_app_post_custom_event(time->app, TimeEventChosen);
}

// Builds the same selector for either display. With reacts false there is no callback, so the back
// list shows the format in force without posting events.
VarItemList* format_list(TimeSettingsApp* time, Widget* window, TimeSettingTimeFormat format, bool reacts) {
    VarItemList* list = var_item_list_alloc(window);
    VarItem* item = var_item_list_add_selector(list, "Time format", nullptr, time_settings_format_names, 2,
                                               reacts ? on_format_changed : nullptr, time);
    // The enum value is used as the position in time_settings_format_names. It is set before the
    // GUI lock, held by the caller, is released, so the list is never drawn with another option.
    var_item_set_value(item, format);
    return list;
}

void format_enter(void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    // Paired with the pop in format_exit(), as in the zone scene, so the title path is back to its
    // former state in the menu.
    settings_app_push_location(time->app, "TIME FORMAT");
    TimeSettings settings;
    time_get_settings(time->time, &settings);
    Gui* gui = settings_app_get_gui(time->app);
    gui_lock(gui);
    time->front_list = format_list(time, settings_app_get_front_window(time->app), settings.time_format, true);
    time->back_list = format_list(time, settings_app_get_back_window(time->app), settings.time_format, false);
    gui_unlock(gui);
}

void format_exit(void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    Gui* gui = settings_app_get_gui(time->app);
    gui_lock(gui);
    var_item_list_free(time->front_list);
    var_item_list_free(time->back_list);
    gui_unlock(gui);
    time->front_list = nullptr;
    time->back_list = nullptr;
    settings_app_pop_location(time->app);
}

bool format_event(const SceneManagerEvent* event, void* context) {
    auto* time = static_cast<TimeSettingsApp*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event != TimeEventChosen) {
        return false;
    }
    TimeSettings settings;
    time_get_settings(time->time, &settings);
    // chosen is the selector's position: 1 saves 12h, anything else 24h. Unlike a zone choice this
    // stays in the scene, so the format can be changed again, with a save for each change.
    settings.time_format = time->chosen == 1 ? TimeSettingTimeFormat12h : TimeSettingTimeFormat24h;
    time_set_settings(time->time, &settings);
    return true;
}

const Scene kMenu = {menu_enter, menu_exit, menu_event, 0};
const Scene kZone = {zone_enter, zone_exit, zone_event, 0};
const Scene kFormat = {format_enter, format_exit, format_event, 0};
// Indexed by TimeScene, so the order here has to follow the enum.
const SceneArray kScenes[TimeSceneCount] = {&kMenu, &kZone, &kFormat};

} // namespace

extern "C" int32_t time_settings_entry(void* arg) {
    // This branch returns before the time record is opened, so describing the entry needs neither
    // the service nor a window.
    if (arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        vexo_string_set_str(descriptor->front_title, "Time");
        vexo_string_set_str(descriptor->back_title, "Time");
        vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/time_settings/images/clock_front_8x8.image");
        vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/time_settings/images/clock_back_11x11.image");
        return 0;
    }
    auto* time = new TimeSettingsApp{};
    // Opened before the scenes run, because menu_enter() already asks the service, and closed only
    // after settings_app_execute() has returned.
    time->time = static_cast<Time*>(vexo_record_open(RECORD_TIME));
    SettingsAppConfig config = {"time_settings", "Time", kScenes, TimeSceneCount, TimeSceneMenu, time};
    // Signals are left to the event loop: it takes the exit signal, and the thread has no callback
    // that would answer others such as VexoSignalAboutToExit.
    config.loop_signals_only = true;
    // The handle is written through the pointer, because the scene handlers reach their windows
    // and the scene manager through time->app while this call is still running.
    settings_app_execute(&config, &time->app);
    vexo_record_close(RECORD_TIME);
    delete time;
    return 0;
}
