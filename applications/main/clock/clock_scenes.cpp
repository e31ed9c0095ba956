// The clock's three scenes: the start screen (small clock and menu), the full clock and Setup.

#include "clock_private.h"

#include <anim_menu.h>
#include <menu.h>
#include <mirror_card.h>
#include <overlap_fader.h>
#include <var_item_list.h>

#include <core/check.h>
#include <core/log.h>

namespace {

constexpr const char* kStartMenuAnim = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr const char* kStartIcon = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* kSetupIcon = "/ext/apps_assets/shared/images/setup_11x11.image";
constexpr const char* kSelectMask = "/ext/apps_assets/shared/animations/transition_select_72x16.anim";
constexpr int32_t kFaderWidth = 10;

// Copies the settings under the mutex because store_switch writes them from the GUI thread.
// Callers work on the copy, so they hold no lock while they build widgets or write the file.
ClockSettings settings_copy(Clock* clock) {
    vexo_check(vexo_mutex_acquire(clock->settings_mutex, VexoWaitForever) == VexoStatusOk);
    const ClockSettings copy = clock->settings;
    vexo_check(vexo_mutex_release(clock->settings_mutex) == VexoStatusOk);
    return copy;
}

TimeSettingTimeFormat time_format(Clock* clock) {
    TimeSettings time_settings;
    time_get_settings(clock->time, &time_settings);
    return time_settings.time_format;
}

// Clock's thread: the view starts from the current time, not from the next tick.
void show_view(Clock* clock, ClockView* view) {
    clock->view = view;
    // The new view has not been given a time yet, so the time shown by the previous view must not
    // make clock_refresh skip it.
    clock->shown_valid = false;
    clock_refresh(clock);
}

// Puts the overlay up first, changes the scene behind it, then starts the animation. The GUI lock
// is released around `change`, because the scenes' enter and exit callbacks that it sets off take
// the lock themselves.
void play_transition(Clock* clock, const TransitionOverlayPreset& preset, void (*change)(Clock*)) {
    gui_lock(clock->gui);
    transition_overlay_set_preset(clock->front_transition_overlay, &preset);
    transition_overlay_show(clock->front_transition_overlay);
    gui_unlock(clock->gui);
    change(clock);
    gui_lock(clock->gui);
    transition_overlay_start(clock->front_transition_overlay);
    gui_unlock(clock->gui);
}

// ---- Main -----------------------------------------------------------------------------------

struct MainScene {
    // Parent of the clock view, the animated menu and the fader, so main_exit frees these three by
    // freeing this one widget.
    Widget* front;
    Menu* back;
};

// GUI thread: the front and back menus report the same choice; the second report reaches a scene
// that no longer takes it.
void on_anim_menu(size_t index, void* context) {
    // Index 0 is Start and anything else counts as Setup. The last argument is true because menu
    // callbacks run in the GUI thread, which must not wait for room in the event queue.
    clock_internal_fire_event(static_cast<Clock*>(context),
                              index == 0 ? ClockEventStartOrSettingsChanged : ClockEventSetup, true);
}

// Both menus number their entries alike, so the back menu can reuse the front menu's mapping from
// index to event.
void on_back_menu(uint32_t index, void* context) {
    on_anim_menu(index, context);
}

// Builds the start screen on both displays. The time format and the settings are fetched before
// gui_lock, so the settings mutex and the GUI lock are not held together, and show_view runs after
// the unlock.
void main_enter(void* context) {
    auto* clock = static_cast<Clock*>(context);
    auto* scene = static_cast<MainScene*>(scene_manager_get_scene_data(clock->scene_manager, ClockSceneIdxMain));
    const TimeSettingTimeFormat format = time_format(clock);
    const ClockSettings settings = settings_copy(clock);
    gui_lock(clock->gui);
    scene->front = widget_alloc(clock->front_scene_window);
    ClockView* view = clock_view_alloc(scene->front);
    widget_set_align(clock_view_get_base(view), AlignLeftMid);
    clock_view_set_time_format(view, format);
    // The start screen has a fixed layout with the date and without seconds; of the stored
    // settings just the colon blinking applies here.
    clock_view_set_show_date(view, true);
    clock_view_set_show_seconds(view, false);
    clock_view_set_blink_colons(view, settings.blink_colons);
    // The menu is created before the fader, which needs the menu's base widget to line up with its
    // left side.
    AnimMenu* menu = anim_menu_alloc(scene->front);
    anim_menu_set_source(menu, kStartMenuAnim, 2);
    anim_menu_set_callback(menu, on_anim_menu, clock);
    widget_set_align(anim_menu_get_base(menu), AlignRightMid);
    OverlapFader* fader = overlap_fader_alloc(scene->front);
    widget_set_width(overlap_fader_get_base(fader), kFaderWidth);
    overlap_fader_align_to(fader, anim_menu_get_base(menu), OverlapFaderSideLeft);
    scene->back = menu_alloc(clock->back_scene_window);
    // The ids 0 and 1 must match the order of the front menu, since on_anim_menu interprets both.
    menu_add_item(scene->back, "Start", nullptr, kStartIcon, 0, on_back_menu, clock);
    menu_add_item(scene->back, "Setup", nullptr, kSetupIcon, 1, on_back_menu, clock);
    gui_unlock(clock->gui);
    show_view(clock, view);
}

void main_exit(void* context) {
    auto* clock = static_cast<Clock*>(context);
    auto* scene = static_cast<MainScene*>(scene_manager_get_scene_data(clock->scene_manager, ClockSceneIdxMain));
    // Cleared before the view is freed: Setup sets no view of its own, so the pointer would
    // otherwise keep naming a deleted widget for as long as Setup is open.
    clock->view = nullptr;
    gui_lock(clock->gui);
    widget_free(scene->front);
    menu_free(scene->back);
    gui_unlock(clock->gui);
    *scene = MainScene{};
}

// Has the signature play_transition expects for its `change` step. Entering the clock as the next
// scene lets leave_full_clock come back here through the previous scene.
void open_full_clock(Clock* clock) {
    scene_manager_next_scene(clock->scene_manager, ClockSceneIdxClock);
}

// Handles custom events and reports others, Back among them, as not handled. Ticks refresh the
// small clock, and the two menu choices lead to the other scenes.
bool main_event(const SceneManagerEvent* event, void* context) {
    auto* clock = static_cast<Clock*>(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    switch (event->event) {
    case ClockEventTick:
        clock_refresh(clock);
        return true;
    // In this scene event 1 means Start. The navigation bar is hidden before the transition
    // begins, and clock_event shows it again when the user goes back.
    case ClockEventStartOrSettingsChanged: {
        gui_lock(clock->gui);
        widget_set_visible(nav_bar_get_base(clock->back_nav_bar), false);
        gui_unlock(clock->gui);
        TransitionOverlayPreset select{};
        select.type = TransitionOverlayTypeMask;
        select.blend_mode = TransitionOverlayBlendModeAdd;
        select.timings = {100, 1000};
        select.effect = TransitionOverlayEffectPress;
        select.mask.file_path = kSelectMask;
        play_transition(clock, select, open_full_clock);
        return true;
    }
    case ClockEventSetup:
        gui_lock(clock->gui);
        // Pushed before Setup opens; setup_event pops it again on Back, so the two calls must stay
        // paired.
        nav_bar_push_location(clock->back_nav_bar, "SETUP");
        gui_unlock(clock->gui);
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdxSetup);
        return true;
    default:
        return false;
    }
}

// ---- Clock ----------------------------------------------------------------------------------

struct ClockScene {
    ClockView* front;
    MirrorCard* back;
};

// Builds the full clock in the same order as main_enter: values first, widgets under the lock,
// first refresh after it. Here the date and the seconds follow the stored settings too, while the
// back display gets a card titled "CLOCK" without a footer.
void clock_enter(void* context) {
    auto* clock = static_cast<Clock*>(context);
    auto* scene = static_cast<ClockScene*>(scene_manager_get_scene_data(clock->scene_manager, ClockSceneIdxClock));
    const TimeSettingTimeFormat format = time_format(clock);
    const ClockSettings settings = settings_copy(clock);
    gui_lock(clock->gui);
    scene->front = clock_view_alloc(clock->front_scene_window);
    widget_set_align(clock_view_get_base(scene->front), AlignCenter);
    clock_view_set_time_format(scene->front, format);
    clock_view_set_show_date(scene->front, settings.show_date);
    clock_view_set_show_seconds(scene->front, settings.show_seconds);
    clock_view_set_blink_colons(scene->front, settings.blink_colons);
    scene->back = mirror_card_alloc(clock->back_scene_window);
    mirror_card_set_header_text(scene->back, "CLOCK");
    mirror_card_set_show_footer(scene->back, false);
    Widget* card = mirror_card_get_base(scene->back);
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, 2, 2);
    gui_unlock(clock->gui);
    show_view(clock, scene->front);
}

// Drops the shared view pointer first, then frees both widgets under the lock and resets the
// scene's data, so no stale pointers remain in it.
void clock_exit(void* context) {
    auto* clock = static_cast<Clock*>(context);
    auto* scene = static_cast<ClockScene*>(scene_manager_get_scene_data(clock->scene_manager, ClockSceneIdxClock));
    clock->view = nullptr;
    gui_lock(clock->gui);
    clock_view_free(scene->front);
    mirror_card_free(scene->back);
    gui_unlock(clock->gui);
    *scene = ClockScene{};
}

void leave_full_clock(Clock* clock) {
    if (!scene_manager_previous_scene(clock->scene_manager)) {
        // Started full screen: the start screen takes its place.
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdxMain);
    }
}

// Returns true for Back because play_transition has already changed the scene through
// leave_full_clock by then. A second menu report arriving after Start matches neither branch and
// is ignored.
bool clock_event(const SceneManagerEvent* event, void* context) {
    auto* clock = static_cast<Clock*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        gui_lock(clock->gui);
        widget_set_visible(nav_bar_get_base(clock->back_nav_bar), true);
        gui_unlock(clock->gui);
        TransitionOverlayPreset fade{};
        fade.type = TransitionOverlayTypeColor;
        fade.blend_mode = TransitionOverlayBlendModeNormal;
        fade.timings = {200, 200};
        fade.effect = TransitionOverlayEffectNone;
        // Opaque black: the colour parts are 0 and alpha is 0xFF.
        fade.mask.color = Color{.b = 0, .g = 0, .r = 0, .a = 0xFF};
        play_transition(clock, fade, leave_full_clock);
        return true;
    }
    if (event->event == ClockEventTick) {
        clock_refresh(clock);
        return true;
    }
    return false;
}

// ---- Setup ----------------------------------------------------------------------------------

struct SetupScene {
    VarItemList* front;
    VarItemList* back;
};

// GUI thread: the clock's thread saves what the switches stored.
void store_switch(VarItem* item, void* context, bool ClockSettings::*field) {
    // The member pointer selects the switch's field, so one function serves the three front
    // switches. The value is written under the mutex because the clock's thread copies the whole
    // struct in settings_copy.
    auto* clock = static_cast<Clock*>(context);
    vexo_check(vexo_mutex_acquire(clock->settings_mutex, VexoWaitForever) == VexoStatusOk);
    clock->settings.*field = var_item_get_value(item) != 0;
    vexo_check(vexo_mutex_release(clock->settings_mutex) == VexoStatusOk);
    // Sent after the mutex is released, so the clock's thread can copy the settings at once. The
    // event carries no value: if it is dropped for lack of room, the change stays in memory and
    // goes into the file with the next save.
    clock_internal_fire_event(clock, ClockEventStartOrSettingsChanged, true);
}

// Shows the same three switches on both displays. It leaves clock->view null, as this scene has no
// clock face to refresh.
void setup_enter(void* context) {
    auto* clock = static_cast<Clock*>(context);
    auto* scene = static_cast<SetupScene*>(scene_manager_get_scene_data(clock->scene_manager, ClockSceneIdxSetup));
    const ClockSettings settings = settings_copy(clock);
    gui_lock(clock->gui);
    scene->front = var_item_list_alloc(clock->front_scene_window);
    scene->back = var_item_list_alloc(clock->back_scene_window);
    // The order of this array must match `back` and `values`, which the loop below walks with the
    // same index.
    VarItem* front[3] = {
        var_item_list_add_switch(
            scene->front, "Show date",
            [](VarItem* item, void* ctx) { store_switch(item, ctx, &ClockSettings::show_date); }, clock),
        var_item_list_add_switch(
            scene->front, "Show\nseconds",
            [](VarItem* item, void* ctx) { store_switch(item, ctx, &ClockSettings::show_seconds); }, clock),
        var_item_list_add_switch(
            scene->front, "Colon blink",
            [](VarItem* item, void* ctx) { store_switch(item, ctx, &ClockSettings::blink_colons); }, clock),
    };
    // These switches have no callback, so changing one of them neither stores a setting nor
    // triggers a save.
    VarItem* back[3] = {
        var_item_list_add_switch(scene->back, "Show date", nullptr, nullptr),
        var_item_list_add_switch(scene->back, "Show seconds", nullptr, nullptr),
        var_item_list_add_switch(scene->back, "Colon blink", nullptr, nullptr),
    };
    // With date on, seconds off and blinking on, the loop sets both lists to 1, 0, 1.
    const bool values[3] = {settings.show_date, settings.show_seconds, settings.blink_colons};
    for (int i = 0; i < 3; i++) {
        var_item_set_value(front[i], values[i] ? 1 : 0);
        var_item_set_value(back[i], values[i] ? 1 : 0);
    }
    gui_unlock(clock->gui);
}

void setup_exit(void* context) {
    auto* clock = static_cast<Clock*>(context);
    auto* scene = static_cast<SetupScene*>(scene_manager_get_scene_data(clock->scene_manager, ClockSceneIdxSetup));
    gui_lock(clock->gui);
    var_item_list_free(scene->front);
    var_item_list_free(scene->back);
    gui_unlock(clock->gui);
    *scene = SetupScene{};
}

// On Back it takes "SETUP" off the navigation bar and returns false, making no scene change
// itself, unlike clock_event. After a switch change it writes the settings to the file.
bool setup_event(const SceneManagerEvent* event, void* context) {
    auto* clock = static_cast<Clock*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        gui_lock(clock->gui);
        nav_bar_pop_location(clock->back_nav_bar);
        gui_unlock(clock->gui);
        return false;
    }
    // Ticks end here too; there is no view to refresh in this scene.
    if (event->event != ClockEventStartOrSettingsChanged) {
        return false;
    }
    // Saving from a copy keeps the mutex free during the file access, so a switch moved meanwhile
    // does not hold up the GUI thread.
    const ClockSettings settings = settings_copy(clock);
    if (!clock_settings_save(&settings)) {
        // A failed save is not undone: the changed value stays in clock->settings and is used by
        // the scenes entered next.
        VEXO_LOG_E(CLOCK_TAG, "Failed to save settings");
    }
    return true;
}

// The size at the end is that of the struct which the scene's callbacks fetch with
// scene_manager_get_scene_data; it must name the same type they cast to.
const Scene kMain = {main_enter, main_exit, main_event, sizeof(MainScene)};
const Scene kClock = {clock_enter, clock_exit, clock_event, sizeof(ClockScene)};
const Scene kSetup = {setup_enter, setup_exit, setup_event, sizeof(SetupScene)};

} // namespace

// The position in this array is the scene's index, so the order must follow ClockSceneIdx: Main 0,
// Clock 1, Setup 2.
const SceneArray clock_scenes[ClockSceneIdxsCount] = {&kMain, &kClock, &kSetup};
