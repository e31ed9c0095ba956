// One scene: a list of the debug table's rows on both displays; the desktop starts the chosen row.

#include "debug_app_list.h"

#include <applications.h>
#include <desktop.h>
#include <settings_app.h>
#include <settings_app_descriptor.h>
#include <submenu.h>
#include <vexo_hal_nvm.h>

#include <core/record.h>

#include <atomic>

namespace {

// Lists the names from KORVANE_DEBUG_APPS on both displays and asks the desktop to replace this
// application with the chosen one. on_chosen stores the row in the GUI thread and posts
// kEventChosen; apps_event then reads the row in the application's thread and makes the request.
// With a descriptor, the entry builds no list and takes its visibility in the menu from the debug
// flag.
constexpr uint32_t kEventChosen = 1;

// In submenus, index 0 is the front display and 1 the back. The desktop pointer is valid only
// between apps_enter and apps_exit.
struct DebugAppList {
    SettingsApp* app;
    Submenu* submenus[2];
    Desktop* desktop;
    std::atomic<size_t> menu_idx;
};

// GUI thread.
void on_chosen(uint32_t index, void* context) {
    auto* list = static_cast<DebugAppList*>(context);
    // Stored before the event is posted, so that apps_event finds the row when the event arrives.
    list->menu_idx = index;
    settings_app_post_custom_event(list->app, kEventChosen);
}

void apps_enter(void* context) {
    auto* list = static_cast<DebugAppList*>(context);
    Gui* gui = settings_app_get_gui(list->app);
    gui_lock(gui);
    list->submenus[0] = submenu_alloc(settings_app_get_front_window(list->app));
    list->submenus[1] = submenu_alloc(settings_app_get_back_window(list->app));
    for (size_t row = 0; row < KORVANE_DEBUG_APPS_COUNT; ++row) {
        // The table row doubles as the item's index, so the number handed to on_chosen addresses
        // the table directly.
        const auto index = static_cast<uint32_t>(row);
        submenu_add_item(list->submenus[0], KORVANE_DEBUG_APPS[row].name, index, on_chosen, list);
        // The back rows have no callback, so a choice is posted once.
        submenu_add_item(list->submenus[1], KORVANE_DEBUG_APPS[row].name, index, nullptr, nullptr);
    }
    gui_unlock(gui);
    list->desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
}

void apps_exit(void* context) {
    auto* list = static_cast<DebugAppList*>(context);
    vexo_record_close(RECORD_DESKTOP);
    list->desktop = nullptr;
    Gui* gui = settings_app_get_gui(list->app);
    gui_lock(gui);
    submenu_free(list->submenus[0]);
    submenu_free(list->submenus[1]);
    gui_unlock(gui);
}

bool apps_event(const SceneManagerEvent* event, void* context) {
    auto* list = static_cast<DebugAppList*>(context);
    // The row is checked against the table before it is used as an index; Back also fails this
    // test and is left to the settings application.
    if (event->type != SceneManagerEventTypeCustom || event->event != kEventChosen ||
        list->menu_idx >= KORVANE_DEBUG_APPS_COUNT) {
        return false;
    }
    desktop_replace_current_app(list->desktop, KORVANE_DEBUG_APPS[list->menu_idx].name, nullptr);
    return true;
}

const Scene kApps = {apps_enter, apps_exit, apps_event, 0};
const SceneArray kScenes[] = {&kApps};

} // namespace

extern "C" int32_t debug_app_list_entry(void* arg) {
    if (arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        vexo_string_set_str(descriptor->front_title, "Debug apps");
        vexo_string_set_str(descriptor->back_title, "Debug apps");
        vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/debug_app_list/images/debug_front_8x8.image");
        vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/debug_app_list/images/debug_back_11x11.image");
        descriptor->display_in_menu = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);
        return 0;
    }
    auto* list = new DebugAppList{};
    const SettingsAppConfig config = {"debug_app_list", "Debug apps", kScenes, 1, 0, list};
    settings_app_execute(&config, &list->app);
    delete list;
    return 0;
}
