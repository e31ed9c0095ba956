// The title card (Start) and the list (Main).

#include "settings_menu_private.h"

#include <applications.h>
#include <settings_app_descriptor.h>

#include <core/string.h>

#include <cstring>

namespace {

// Supplies the enter, exit and event functions that the scene manager calls in the application's
// thread. Start shows a title card on each display and repeats a background animation by timer; a
// choose event there leads to Main. Main asks the settings applications for their descriptions,
// fills a menu on each display and keeps the table row behind each position in rows. A choose
// event in Main turns the selected position into a row and asks the desktop for that application.
// The GUI lock is taken around widget calls, not for the whole of a scene function.
constexpr const char* kTitle = "SETTINGS";
constexpr const char* kFrontIcon = "/ext/apps_assets/settings/animations/settings_front_13x13.anim";
constexpr const char* kBackIcon = "/ext/apps_assets/settings/images/settings_back_18x18.image";
// The background animation runs 1 s after the card appears and then every 5 s: at about 1, 6 and
// 11 s.
constexpr uint32_t kFirstWaveMs = 1000;
constexpr uint32_t kWavePeriodMs = 5000;

// ---------------------------------------------------------------------------------------------
// Start

void on_title_timer(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(app->front_title);
    gui_unlock(app->gui);
    // The timer is periodic but starts with the short first delay; its first tick restarts it with
    // the long period, and the flag keeps later ticks from doing so again.
    if (app->title_timer_first) {
        app->title_timer_first = false;
        vexo_event_loop_timer_start(app->title_timer, kWavePeriodMs);
    }
}

void start_enter(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    app->front_title = anim_title_card_alloc(app->front_scene_window);
    anim_title_card_set_icon(app->front_title, kFrontIcon);
    anim_title_card_set_title(app->front_title, kTitle);
    // The icon's entrance plays once per run of the application; coming back from the list shows
    // it steady.
    anim_title_card_run_icon_anim(app->front_title, app->start_entered_before ? "steady" : "enter");
    app->back_title = title_card_alloc(app->back_scene_window);
    title_card_set_icon(app->back_title, kBackIcon);
    title_card_set_title(app->back_title, kTitle);
    // The card carries the title itself, so the bar is hidden until main_enter shows it again.
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
    gui_unlock(app->gui);
    app->start_entered_before = true;
    app->title_timer_first = true;
    app->title_timer =
        vexo_event_loop_timer_alloc(app->event_loop, on_title_timer, VexoEventLoopTimerTypePeriodic, app);
    vexo_event_loop_timer_start(app->title_timer, kFirstWaveMs);
}

void start_exit(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    // The timer goes before the cards, because its callback draws on front_title.
    vexo_event_loop_timer_free(app->title_timer);
    app->title_timer = nullptr;
    gui_lock(app->gui);
    anim_title_card_free(app->front_title);
    title_card_free(app->back_title);
    gui_unlock(app->gui);
    app->front_title = nullptr;
    app->back_title = nullptr;
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    // Reporting Back as handled keeps the scene manager from leaving the first scene, so Back does
    // not end the menu.
    if (event->type == SceneManagerEventTypeBack) {
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case SettingsMenuEventChoose:
        scene_manager_next_scene(app->scene_manager, SettingsMenuSceneMain);
        return true;
    case SettingsMenuEventAboutToExit:
        // Only this scene plays the leaving animation; main_event does not handle the event.
        gui_lock(app->gui);
        anim_title_card_run_icon_anim(app->front_title, "exit");
        gui_unlock(app->gui);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Main

struct Entry {
    // The row in the settings table, which differs from the menu position once an earlier
    // application hides itself.
    size_t row;
    std::string front_title;
    std::string back_title;
    std::string extra;
    std::string front_icon;
    std::string back_icon;
};

// Each application describes itself in the menu's thread, before the GUI lock is taken: an
// application may look at live state to choose its icon.
std::vector<Entry> shown_entries() {
    std::vector<Entry> entries;
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    for (size_t row = 0; row < KORVANE_SETTINGS_APPS_COUNT; row++) {
        // One descriptor serves all rows, so the reset keeps an application from inheriting fields
        // that the previous one filled in.
        settings_app_descriptor_reset(descriptor);
        KORVANE_SETTINGS_APPS[row].app(descriptor);
        if (!descriptor->display_in_menu) {
            // With rows 0 to 3 and row 1 hidden, the entries hold rows 0, 2 and 3 at positions 0,
            // 1 and 2.
            continue;
        }
        // The texts are copied into the entry, because the descriptor is reset for the next row
        // and freed at the end.
        entries.push_back({row, vexo_string_get_cstr(descriptor->front_title),
                           vexo_string_get_cstr(descriptor->back_title), vexo_string_get_cstr(descriptor->menu_extra),
                           vexo_string_get_cstr(descriptor->front_icon), vexo_string_get_cstr(descriptor->back_icon)});
    }
    settings_app_descriptor_free(descriptor);
    return entries;
}

// GUI thread: choosing happens in the application's thread.
void on_item_chosen(uint32_t index, void* context) {
    (void)index;
    // The index is not needed: main_event reads the selection from the front menu when it handles
    // the event.
    settings_menu_post_event(static_cast<SettingsMenuApp*>(context), SettingsMenuEventChoose);
}

void main_enter(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    const std::vector<Entry> entries = shown_entries();
    // Stays 0, the top of the list, when no shown entry has the requested id.
    uint32_t selected = 0;
    app->rows.clear();
    for (const Entry& entry : entries) {
        if (entry.row < KORVANE_SETTINGS_APPS_COUNT && app->launching_subapp == KORVANE_SETTINGS_APPS[entry.row].appid) {
            // The size before the push is this entry's position. With rows 0, 2 and 3 shown and
            // the id of row 2 requested, rows holds one element here, so position 1 is selected.
            selected = static_cast<uint32_t>(app->rows.size());
        }
        app->rows.push_back(entry.row);
    }
    gui_lock(app->gui);
    app->front_menu = menu_alloc(app->front_scene_window);
    app->back_menu = menu_alloc(app->back_scene_window);
    for (const Entry& entry : entries) {
        const auto index = static_cast<uint32_t>(entry.row);
        // Both menus are filled in the same order, so one position means the same application on
        // either display.
        menu_add_item(app->front_menu, entry.front_title.c_str(), entry.extra.c_str(), entry.front_icon.c_str(), index,
                      on_item_chosen, app);
        // No callback here: the front menu alone reports a choice.
        menu_add_item(app->back_menu, entry.back_title.c_str(), entry.extra.c_str(), entry.back_icon.c_str(), index,
                      nullptr, nullptr);
    }
    // An empty list has no item to select.
    if (!entries.empty()) {
        menu_set_selected_item_index(app->front_menu, selected);
        menu_set_selected_item_index(app->back_menu, selected);
    }
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    gui_unlock(app->gui);
    // The preselection counts once; entering the list again from the title card starts at the top.
    app->launching_subapp.clear();
}

void main_exit(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    menu_free(app->front_menu);
    menu_free(app->back_menu);
    gui_unlock(app->gui);
    app->front_menu = nullptr;
    app->back_menu = nullptr;
    app->rows.clear();
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    // Back is left unhandled too, which lets the scene manager return to the title card.
    if (event->type != SceneManagerEventTypeCustom || event->event != SettingsMenuEventChoose) {
        return false;
    }
    gui_lock(app->gui);
    // This is a position, not a table row: in the example above position 1 stands for rows[1],
    // which is 2.
    const uint32_t position = menu_get_selected_item_index(app->front_menu);
    gui_unlock(app->gui);
    // Keeps a choice from an empty list from reading past the end of rows.
    if (position < app->rows.size()) {
        // The desktop is given the application's name, whereas preselection compares its appid.
        // The call is made after the GUI lock is released.
        desktop_replace_current_app(app->desktop, KORVANE_SETTINGS_APPS[app->rows[position]].name, nullptr);
    }
    return true;
}

const Scene kStart = {start_enter, start_exit, start_event, 0};
const Scene kMain = {main_enter, main_exit, main_event, 0};

} // namespace

// Indexed by SettingsMenuScene, so the order must follow that enum: Start is 0 and Main is 1.
const SceneArray settings_menu_scenes[SettingsMenuSceneCount] = {&kStart, &kMain};
