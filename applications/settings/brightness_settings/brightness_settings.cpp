// The one scene edits the mode and the level; the service is asked from the application's thread,
// never from the list's callbacks, which run in the GUI thread.

#include "brightness_settings.h"

#include <brightness_control.h>
#include <settings_app.h>
#include <settings_app_descriptor.h>
#include <status_lights.h>
#include <var_item_list.h>

#include <core/record.h>
#include <core/state.h>

#include <atomic>

namespace {

// Shows a mode selector and a level spinbox on both displays and turns edits of the front list
// into calls to the brightness control. A callback in the GUI thread stores the new value in the
// shared atomics and posts a custom event; main_event takes it later in the application's thread
// and calls the service. main_enter must fill the atomics from the service's state before it
// builds the lists from them, and main_exit frees the lists. When the entry gets a descriptor, it
// builds no view and only turns the current state into the menu's texts.
enum BrightnessMode : uint8_t {
    BrightnessModeManual = 0,
    BrightnessModeAuto = 1,
};

enum BrightnessEvent : uint32_t {
    BrightnessEventModeChanged = 1,
    BrightnessEventLevelChanged = 2,
};

// A level event carries the level it was posted for: several steps may be queued before the
// application's thread takes the first, and each must reach the service with its own level.
constexpr uint32_t kEventKindMask = 0xFF;
// The kind sits in the low eight bits and the level above it: level 55 is posted as 2 | 55 << 8 =
// 0x3702, which main_event splits back into kind 2 and level 55.
constexpr uint32_t kEventValueShift = 8;

// Indexed by BrightnessMode, because the selector's value is set from the mode and cast back to
// it; the two orders must agree.
constexpr const char* kModeNames[] = {"Manual", "Auto"};
// The spinbox holds this level when the scene opens in automatic mode, whatever setting the
// service reports: with a reported 80, a switch to manual still asks for 50.
constexpr uint8_t kAutoStartLevel = 50;
constexpr Color kWhite = {.b = 255, .g = 255, .r = 255, .a = 255};

BrightnessControlState read_state(BrightnessControl* control) {
    BrightnessControlState state{};
    vexo_state_get(brightness_control_get_state(control), &state);
    return state;
}

// Any value other than automatic counts as manual, so the result is always a valid index into
// kModeNames.
uint8_t model_mode(const BrightnessControlState& state) {
    return state.mode == BrightnessControlBrightnessModeAuto ? BrightnessModeAuto : BrightnessModeManual;
}

// The entry creates one for each run. The list and item pointers are set in main_enter and are to
// be used only until main_exit frees the lists.
struct BrightnessSettings {
    SettingsApp* app;
    BrightnessControl* control;
    StatusLights* status_lights;
    VarItemList* front_list;
    VarItem* front_level;
    VarItemList* back_list;
    VarItem* back_level;
    // Written by the list's callbacks in the GUI thread, read in the application's.
    std::atomic<uint8_t> mode;
    // Read in the application's thread only when the mode turns to manual, as level events bring
    // their own value.
    std::atomic<uint8_t> brightness;
};

void show_level(BrightnessSettings* settings, bool shown) {
    var_item_set_visible(settings->front_level, shown);
    var_item_set_visible(settings->back_level, shown);
}

// GUI thread.
void on_mode_changed(VarItem* item, void* context) {
    auto* settings = static_cast<BrightnessSettings*>(context);
    settings->mode = static_cast<uint8_t>(var_item_get_value(item));
    // The back list has no callbacks, so its level row is shown or hidden from here together with
    // the front one.
    show_level(settings, settings->mode == BrightnessModeManual);
    settings_app_post_custom_event(settings->app, BrightnessEventModeChanged);
}

// GUI thread.
void on_level_changed(VarItem* item, void* context) {
    auto* settings = static_cast<BrightnessSettings*>(context);
    // The spinbox is limited to 0 to 100, so the cast to eight bits loses nothing.
    const auto level = static_cast<uint8_t>(var_item_get_value(item));
    settings->brightness = level;
    settings_app_post_custom_event(settings->app,
                                   BrightnessEventLevelChanged | (uint32_t{level} << kEventValueShift));
}

// Both lists start from the same stored values, but only the one with reacts set reports changes;
// with callbacks on both, each step would be posted twice, since both take the same keys.
VarItemList* add_list(BrightnessSettings* settings, Widget* window, VarItem** level, bool reacts) {
    VarItemList* list = var_item_list_alloc(window);
    VarItem* mode = var_item_list_add_selector(list, "Mode", nullptr, kModeNames, 2,
                                                reacts ? on_mode_changed : nullptr, settings);
    var_item_set_value(mode, settings->mode);
    *level = var_item_list_add_spinbox(list, "Level", "%", 0, 100, 5, reacts ? on_level_changed : nullptr, settings);
    var_item_set_value(*level, settings->brightness);
    return list;
}

void main_enter(void* context) {
    auto* settings = static_cast<BrightnessSettings*>(context);
    const BrightnessControlState state = read_state(settings->control);
    settings->mode = model_mode(state);
    settings->brightness = settings->mode == BrightnessModeAuto ? kAutoStartLevel : state.brightness_setting;
    Gui* gui = settings_app_get_gui(settings->app);
    gui_lock(gui);
    // Both lists take every key of the Main layer, so the back one follows the front one.
    settings->front_list =
        add_list(settings, settings_app_get_front_window(settings->app), &settings->front_level, true);
    settings->back_list = add_list(settings, settings_app_get_back_window(settings->app), &settings->back_level, false);
    show_level(settings, settings->mode == BrightnessModeManual);
    gui_unlock(gui);
    status_lights_run_preset(settings->status_lights, StatusLightsPresetStaticColor, kWhite);
}

void main_exit(void* context) {
    auto* settings = static_cast<BrightnessSettings*>(context);
    Gui* gui = settings_app_get_gui(settings->app);
    gui_lock(gui);
    var_item_list_free(settings->front_list);
    var_item_list_free(settings->back_list);
    gui_unlock(gui);
    settings->front_list = nullptr;
    settings->back_list = nullptr;
    status_lights_run_preset(settings->status_lights, StatusLightsPresetOff, Color{});
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* settings = static_cast<BrightnessSettings*>(context);
    if (event->type != SceneManagerEventTypeCustom) {
        // Back is not a custom event, so it is refused here and left to the settings application.
        return false;
    }
    switch (event->event & kEventKindMask) {
    case BrightnessEventModeChanged:
        // The mode is read when the event is handled, not when it was posted: after a quick change
        // to manual and back, both events may find automatic and ask for it twice, which still
        // ends on the last choice.
        if (settings->mode == BrightnessModeAuto) {
            brightness_control_set_auto_brightness(settings->control);
        } else {
            brightness_control_set_manual_brightness(settings->control, settings->brightness);
        }
        return true;
    case BrightnessEventLevelChanged:
        brightness_control_set_manual_brightness(settings->control,
                                                 static_cast<uint8_t>(event->event >> kEventValueShift));
        return true;
    default:
        return false;
    }
}

const Scene kMain = {main_enter, main_exit, main_event, 0};
const SceneArray kScenes[] = {&kMain};

void describe(SettingsAppDescriptor* descriptor) {
    auto* control = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
    // The state is copied out before the record is closed, so the text below needs only the copy.
    const BrightnessControlState state = read_state(control);
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
    vexo_string_set_str(descriptor->front_title, "Brightness");
    vexo_string_set_str(descriptor->back_title, "Brightness");
    if (model_mode(state) == BrightnessModeAuto) {
        vexo_string_set_str(descriptor->menu_extra, "Auto");
    } else {
        vexo_string_printf(descriptor->menu_extra, "%hhu%%", state.brightness_setting);
    }
    vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/brightness_settings/images/sun_front_8x8.image");
    vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/brightness_settings/images/sun_back_11x11.image");
}

} // namespace

extern "C" int32_t brightness_settings_entry(void* arg) {
    if (arg != nullptr) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    auto* settings = new BrightnessSettings{};
    settings->control = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
    settings->status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    const SettingsAppConfig config = {"brightness_settings", "Brightness", kScenes, 1, 0, settings};
    // Returns once the application has closed, so both records stay open for as long as a scene
    // can use them.
    settings_app_execute(&config, &settings->app);
    vexo_record_close(RECORD_STATUS_LIGHTS);
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
    delete settings;
    return 0;
}
