// The menu's two scenes: the title card ("APPS") and the list of applications.

#include "apps_menu_private.h"

#include <anim_title_card.h>
#include <menu.h>
#include <title_card.h>

#include <core/check.h>
#include <core/log.h>

namespace {

// The two scenes here drive both displays: a title card first, then a list of applications. A
// short OK or Start press on the card posts an event that moves to the list, and a chosen entry is
// saved to the settings and started in place of the current application. GUI callbacks only record
// the choice and post events, while the scenes' event handlers do the switching and saving.
// Widgets are created, changed and freed under the GUI lock, and the enter and exit functions pair
// up around a record fetched from the scene manager.
constexpr const char* kIconAnim = "/ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim";
constexpr const char* kBackIcon = "/ext/apps_assets/apps_menu/images/apps_menu_back_18x18.image";
// The first wave comes 1 s after the scene is entered, later ones 5 s apart; on_wave_timer makes
// the change.
constexpr uint32_t kFirstWaveMs = 1000;
constexpr uint32_t kWaveMs = 5000;

struct EntryView {
    const char* label;
    const char* front_icon;
    const char* back_icon;
};

// The position in this table is the index reported by the menus and then used on
// apps_menu_entries, so both tables must keep the same order.
constexpr EntryView kEntryViews[AppsMenuEntryIdxsCount] = {
    {"Clock", "/ext/apps_assets/apps_menu/images/clock_front_8x8.image",
     "/ext/apps_assets/apps_menu/images/clock_back_11x11.image"},
};

// This record is also the wave timer's context, so it must stay valid until the timer is freed.
struct StartScene {
    AppsMenu* menu;
    AnimTitleCard* front;
    TitleCard* back;
    VexoEventLoopTimer* wave_timer;
};

struct MainScene {
    Menu* front;
    Menu* back;
};

// GUI thread, lock held.
bool on_title_card_input(Widget* widget, const InputEvent* event) {
    (void)widget;
    // Other event types and other keys are returned as not handled, so a short press posts a
    // single launch event.
    if (event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    // The card is the scene's only widget, so its record is reachable through the user data.
    auto* menu = static_cast<AppsMenu*>(lv_obj_get_user_data(&widget->base));
    apps_menu_post_event(menu, AppsMenuCustomEventLaunchMain);
    return true;
}

void on_wave_timer(void* context) {
    auto* scene = static_cast<StartScene*>(context);
    // Callers of the input callbacks already hold the lock, but this runs from the menu's event
    // loop and must take it itself.
    gui_lock(scene->menu->gui);
    anim_title_card_run_background_anim(scene->front);
    gui_unlock(scene->menu->gui);
    // On the first firing the interval is 1000, not 5000, so the timer is started again with the
    // longer period. Later firings find 5000 and leave it running.
    if (vexo_event_loop_timer_get_interval(scene->wave_timer) != kWaveMs) {
        vexo_event_loop_timer_start(scene->wave_timer, kWaveMs);
    }
}

void start_enter(void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    auto* scene = static_cast<StartScene*>(scene_manager_get_scene_data(menu->scene_manager, AppsMenuSceneStart));
    scene->menu = menu;
    gui_lock(menu->gui);
    scene->front = anim_title_card_alloc(menu->front_scene_window);
    Widget* card = anim_title_card_get_base(scene->front);
    // on_title_card_input gets the menu from this user data, so it is set before the callback is
    // installed.
    lv_obj_set_user_data(&card->base, menu);
    widget_set_input_feed_callback(card, on_title_card_input);
    anim_title_card_set_icon(scene->front, kIconAnim);
    anim_title_card_set_title(scene->front, "APPS");
    // The first visit plays "enter"; coming back from the list shows "steady", because
    // start_scene_entered is already true.
    anim_title_card_run_icon_anim(scene->front, menu->start_scene_entered ? "steady" : "enter");
    scene->back = title_card_alloc(menu->back_scene_window);
    title_card_set_icon(scene->back, kBackIcon);
    title_card_set_title(scene->back, "APPS");
    widget_set_visible(nav_bar_get_base(menu->back_nav_bar), false);
    gui_unlock(menu->gui);
    menu->start_scene_entered = true;
    // Created last, since the callback uses both scene->front and scene->wave_timer.
    scene->wave_timer = vexo_event_loop_timer_alloc(menu->event_loop, on_wave_timer, VexoEventLoopTimerTypePeriodic, scene);
    vexo_event_loop_timer_start(scene->wave_timer, kFirstWaveMs);
}

void start_exit(void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    auto* scene = static_cast<StartScene*>(scene_manager_get_scene_data(menu->scene_manager, AppsMenuSceneStart));
    // The timer goes before the card, because its callback animates scene->front.
    vexo_event_loop_timer_free(scene->wave_timer);
    gui_lock(menu->gui);
    anim_title_card_free(scene->front);
    title_card_free(scene->back);
    gui_unlock(menu->gui);
    *scene = StartScene{};
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    auto* scene = static_cast<StartScene*>(scene_manager_get_scene_data(menu->scene_manager, AppsMenuSceneStart));
    // Back counts as handled and changes nothing on the title card.
    if (event->type == SceneManagerEventTypeBack) {
        return true;
    }
    switch (event->event) {
    case AppsMenuCustomEventLaunchMain:
        scene_manager_next_scene(menu->scene_manager, AppsMenuSceneMain);
        return true;
    case AppsMenuCustomEventAboutToExit:
        gui_lock(menu->gui);
        anim_title_card_run_icon_anim(scene->front, "exit");
        gui_unlock(menu->gui);
        return true;
    default:
        return false;
    }
}

// GUI thread, lock held: both displays' menus report the same press.
void on_entry_chosen(uint32_t index, void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    // The exchange returns the old value: the first menu gets false and goes on, the second gets
    // true and leaves the stored index alone.
    if (menu->choice_pending.exchange(true)) {
        return;
    }
    // Stored before the event is posted, so main_event finds the index that belongs to it.
    menu->chosen_entry = index;
    apps_menu_post_event(menu, AppsMenuCustomEventSceneEventsStart);
}

void main_enter(void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    auto* scene = static_cast<MainScene*>(scene_manager_get_scene_data(menu->scene_manager, AppsMenuSceneMain));
    // A choice made on an earlier visit leaves the flag set; unless it is cleared here,
    // on_entry_chosen would ignore every press.
    menu->choice_pending = false;
    gui_lock(menu->gui);
    scene->front = menu_alloc(menu->front_scene_window);
    scene->back = menu_alloc(menu->back_scene_window);
    // Both menus get the same indexes in the same order, so either one may report the choice.
    for (uint32_t i = 0; i < AppsMenuEntryIdxsCount; i++) {
        menu_add_item(scene->front, kEntryViews[i].label, "", kEntryViews[i].front_icon, i, on_entry_chosen, menu);
        menu_add_item(scene->back, kEntryViews[i].label, nullptr, kEntryViews[i].back_icon, i, on_entry_chosen, menu);
    }
    widget_set_visible(nav_bar_get_base(menu->back_nav_bar), true);
    gui_unlock(menu->gui);
}

void main_exit(void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    auto* scene = static_cast<MainScene*>(scene_manager_get_scene_data(menu->scene_manager, AppsMenuSceneMain));
    gui_lock(menu->gui);
    menu_free(scene->front);
    menu_free(scene->back);
    gui_unlock(menu->gui);
    *scene = MainScene{};
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* menu = static_cast<AppsMenu*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event != AppsMenuCustomEventSceneEventsStart) {
        return false;
    }
    vexo_check(menu->chosen_entry < AppsMenuEntryIdxsCount);
    const char* appid = apps_menu_entries[menu->chosen_entry];
    std::snprintf(menu->settings.active_application, sizeof(menu->settings.active_application), "%s", appid);
    // A failed save is only logged: the application still starts, but the choice may not be
    // remembered.
    if (!apps_menu_settings_save(&menu->settings)) {
        VEXO_LOG_E(APPS_MENU_TAG, "Failed to save settings");
    }
    desktop_replace_current_app(menu->desktop, appid, nullptr);
    return true;
}

const Scene kStart = {start_enter, start_exit, start_event, sizeof(StartScene)};
const Scene kMain = {main_enter, main_exit, main_event, sizeof(MainScene)};

} // namespace

// The order must follow AppsMenuScene, whose values are the positions here: start is 0, main is 1.
const SceneArray apps_menu_scenes[AppsMenuScenesCount] = {&kStart, &kMain};
