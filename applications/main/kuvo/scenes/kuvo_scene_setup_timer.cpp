// The SetupTimer page: the slot's timer as eight values on both displays, only those of the
// chosen mode shown, stored back in the slot when the page is left.

#include "../kuvo_app_private.h"
#include "kuvo_scene.h"

#include <vexo_hal_nvm.h>

namespace {

// Describes the page's rows once in a table and builds the list twice from it, one for each
// window. On entry the preset is turned into row values that fill both lists. A change of mode on
// the front list then decides which rows of both lists show and which start afresh. On exit the
// front rows are read before the lists are freed, and their values are written to the preset
// unless a timer was requested. Both lists and the mode last shown live in the scene data between
// entry and exit.
constexpr uint32_t kMsPerMinute = 60000;

// Gives each mode its own bit, so one mask can name several modes: a mode of 2 becomes 4. The mode
// has to stay below 32 for the shift to be defined.
constexpr uint32_t bit(KuvoTimerMode mode) { return 1u << mode; }
constexpr uint32_t kAllModes = bit(KuvoTimerModeInfinite) | bit(KuvoTimerModeSimple) | bit(KuvoTimerModeInterval);

// A row carries no id of its own: its position in the table is its item index. Only timeboxes and
// spinboxes take min, max and step from here; build_list passes none of them for selectors and
// switches.
struct ItemShape {
    const char* label;
    VarItemType type;
    int32_t min;
    int32_t max;
    int32_t step;
    // Shown for these modes; the value a new mode starts from (-1: the value stays).
    uint32_t modes;
    // Tested as "below 0", so 0 is a real starting value: it turns Autostart off. For the
    // timeboxes the unit is minutes.
    int32_t reset;
};

// The rows must stand in the order of the item enum, because values_of and save address the same
// positions by enum name. A row moved here alone would put its value under another label.
constexpr ItemShape kItems[KuvoSetupTimerItemCount] = {
    {"Mode", VarItemTypeSelector, 0, 2, 1, kAllModes, -1},
    {"Time", VarItemTypeTimebox, 5, 1440, 5, bit(KuvoTimerModeSimple), 20},
    {"Work", VarItemTypeTimebox, 5, 480, 5, bit(KuvoTimerModeInterval), 20},
    {"Rest", VarItemTypeTimebox, 5, 480, 5, bit(KuvoTimerModeInterval), 5},
    {"Cycles", VarItemTypeSpinbox, 2, 35, 1, bit(KuvoTimerModeInterval), 3},
    {"Autostart", VarItemTypeSwitch, 0, 1, 1, bit(KuvoTimerModeInterval), 0},
    {"Show work\nphase only", VarItemTypeSwitch, 0, 1, 1, kAllModes, -1},
    {"Demo mode", VarItemTypeSwitch, 0, 1, 1, kAllModes, -1},
};

KuvoSceneSetupTimerData* data_of(KuvoApp* app) {
    return static_cast<KuvoSceneSetupTimerData*>(
        scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneSetupTimer));
}

// Under the GUI lock (or on the GUI thread).
void filter(KuvoSceneSetupTimerData* data, int32_t mode) {
    for (uint32_t i = 0; i < KuvoSetupTimerItemCount; ++i) {
        bool shown = (kItems[i].modes & bit(static_cast<KuvoTimerMode>(mode))) != 0;
        // The Demo row's mask covers all modes, so without this line it would show in each of
        // them; the flag read on entry decides instead.
        if (i == KuvoSetupTimerItemDemo) shown = data->is_demo_offered;
        var_item_set_visible(data->front_items[i], shown);
        var_item_set_visible(data->back_items[i], shown);
    }
    // Kept so that on_mode_changed can tell a new mode from a repeated one.
    data->shown_mode = mode;
}

// The GUI thread, inside the front list's key handling.
void on_mode_changed(VarItem* item, void* context) {
    auto* data = static_cast<KuvoSceneSetupTimerData*>(context);
    const int32_t mode = var_item_get_value(item);
    // A report of the mode already shown must stop here, or the loop below would replace the
    // user's times with the starting values.
    if (mode == data->shown_mode) return;
    filter(data, mode);
    // Hidden rows are reset too: choosing Interval sets Work to 20, Rest to 5, Cycles to 3 and
    // Autostart to off, and also puts Time back to 20. Edits made under one mode are therefore
    // gone after switching away and back.
    for (uint32_t i = 0; i < KuvoSetupTimerItemCount; ++i) {
        if (kItems[i].reset < 0) continue;
        var_item_set_value(data->front_items[i], kItems[i].reset);
        var_item_set_value(data->back_items[i], kItems[i].reset);
    }
}

// Under the GUI lock.
void build_list(KuvoApp* app, KuvoSceneSetupTimerData* data, VarItemList* list, VarItem** items, bool is_front) {
    const char* const* modes = kuvo_timer_get_mode_names(app->kuvo_timer);
    for (uint32_t i = 0; i < KuvoSetupTimerItemCount; ++i) {
        const ItemShape& shape = kItems[i];
        switch (shape.type) {
        case VarItemTypeSelector:
            // The handler already updates both lists, so only the front selector gets it. Its
            // context is the scene data, which must outlive the list.
            items[i] = var_item_list_add_selector(list, shape.label, nullptr, modes, KuvoTimerModeMax,
                                                  is_front ? on_mode_changed : nullptr, is_front ? data : nullptr);
            break;
        case VarItemTypeTimebox:
            items[i] = var_item_list_add_timebox(list, shape.label, shape.min, shape.max, shape.step, nullptr, nullptr);
            break;
        case VarItemTypeSpinbox:
            items[i] = var_item_list_add_spinbox(list, shape.label, nullptr, shape.min, shape.max, shape.step, nullptr,
                                                 nullptr);
            break;
        // Switches land here, and so would a newly added item type that has no case of its own.
        default:
            items[i] = var_item_list_add_switch(list, shape.label, nullptr, nullptr);
            break;
        }
    }
}

// Fills every row, including those the mode hides. Milliseconds are divided down to whole minutes:
// 1500000 gives 25, while 90000 gives 1 and the half minute is dropped.
void values_of(const KuvoTimerPreset& preset, int32_t values[KuvoSetupTimerItemCount]) {
    const KuvoTimerConfig& timer = preset.timer_config;
    // A slot without a mode is shown as Off, the mode a timer without times runs in.
    values[KuvoSetupTimerItemMode] = timer.mode < KuvoTimerModeMax ? timer.mode : int32_t{KuvoTimerModeInfinite};
    values[KuvoSetupTimerItemTime] = static_cast<int32_t>(timer.simple.total_time_ms / kMsPerMinute);
    values[KuvoSetupTimerItemWork] = static_cast<int32_t>(timer.interval.work_time_ms / kMsPerMinute);
    values[KuvoSetupTimerItemRest] = static_cast<int32_t>(timer.interval.rest_time_ms / kMsPerMinute);
    values[KuvoSetupTimerItemCycles] = static_cast<int32_t>(timer.interval.cycles_count);
    values[KuvoSetupTimerItemAutostart] = timer.interval.is_autostart_enabled ? 1 : 0;
    values[KuvoSetupTimerItemWorkOnly] = preset.app_config.is_show_work_only_enabled ? 1 : 0;
    values[KuvoSetupTimerItemDemo] = preset.is_demo_mode_enabled ? 1 : 0;
}

void save(KuvoApp* app, const int32_t values[KuvoSetupTimerItemCount]) {
    KuvoTimerPreset preset;
    // Starting from the stored preset keeps what the page doesn't write, such as the interval
    // times when the mode is Simple.
    kuvo_get_timer_preset(app, &preset);
    KuvoTimerConfig& timer = preset.timer_config;
    timer.mode = static_cast<KuvoTimerMode>(values[KuvoSetupTimerItemMode]);
    // Turns minutes back into milliseconds: 25 gives 1500000. The longest time the table allows,
    // 1440, gives 86400000, which fits in 32 bits.
    const auto ms = [&](KuvoSetupTimerItem item) { return static_cast<uint32_t>(values[item]) * kMsPerMinute; };
    // Only the chosen mode's times are written, so starting values that a mode change put into
    // hidden rows don't reach the other mode's stored times.
    if (timer.mode == KuvoTimerModeSimple) {
        timer.simple.total_time_ms = ms(KuvoSetupTimerItemTime);
    } else if (timer.mode == KuvoTimerModeInterval) {
        timer.interval.work_time_ms = ms(KuvoSetupTimerItemWork);
        timer.interval.rest_time_ms = ms(KuvoSetupTimerItemRest);
        timer.interval.cycles_count = static_cast<uint32_t>(values[KuvoSetupTimerItemCycles]);
        timer.interval.is_autostart_enabled = values[KuvoSetupTimerItemAutostart] != 0;
    }
    preset.app_config.is_show_work_only_enabled = values[KuvoSetupTimerItemWorkOnly] != 0;
    preset.is_demo_mode_enabled = values[KuvoSetupTimerItemDemo] != 0;
    kuvo_set_timer_preset(app, &preset);
}

} // namespace

void kuvo_scene_setup_timer_on_enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupTimerData* data = data_of(app);
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    int32_t values[KuvoSetupTimerItemCount];
    values_of(preset, values);
    // Read once per visit; each later call of filter uses this copy.
    data->is_demo_offered = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);

    gui_lock(app->gui);
    data->front_list = var_item_list_alloc(app->front_window);
    data->back_list = var_item_list_alloc(app->back_window);
    build_list(app, data, data->front_list, data->front_items, true);
    build_list(app, data, data->back_list, data->back_items, false);
    for (uint32_t i = 0; i < KuvoSetupTimerItemCount; ++i) {
        var_item_set_value(data->front_items[i], values[i]);
        var_item_set_value(data->back_items[i], values[i]);
    }
    // Runs last because it needs the items of both lists, and it records the first mode that later
    // changes are compared with.
    filter(data, values[KuvoSetupTimerItemMode]);
    gui_unlock(app->gui);
    kuvo_start_transition(app);
}

bool kuvo_scene_setup_timer_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    // Only the location is taken back here. The event is still reported as not handled, which
    // leaves the scene change to the caller.
    if (event->type == SceneManagerEventTypeBack) kuvo_pop_location(app);
    return false;
}

void kuvo_scene_setup_timer_on_exit(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoSceneSetupTimerData* data = data_of(app);
    int32_t values[KuvoSetupTimerItemCount];
    gui_lock(app->gui);
    // The items belong to the lists, so their values have to be copied out before the lists are
    // freed. Only the front list is read.
    for (uint32_t i = 0; i < KuvoSetupTimerItemCount; ++i) values[i] = var_item_get_value(data->front_items[i]);
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    gui_unlock(app->gui);
    *data = {};
    // A timer shown on request takes the page's place; the values being edited are not meant yet.
    if (!app->show_timer_requested) save(app, values);
}
