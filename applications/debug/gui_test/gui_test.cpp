/*
 * Puts a list of seven settings on the front display and logs each value as it changes. The entry
 * function builds the list under the GUI lock, then stays in the event loop while the list calls
 * the change callbacks. These read the new value from the item alone and share no state. A Back
 * press that reaches the layer's callback stops the loop, and the entry function then takes
 * everything down.
 */
#include "gui_test.h"

#include <gui.h>
#include <var_item_list.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#include <array>
#include <cstdlib>

namespace {

constexpr const char* kTag = "GuiTest";

// An item's value is used as the index here, so 1 logs "Tx"; the list gets its number of choices
// from the same array.
constexpr std::array<const char*, 3> gui_test_mode_text = {"Rx", "Tx", "Hopping"};
constexpr std::array<const char*, 3> gui_test_channel_text = {"2402", "2440", "2480"};

// Allocated with calloc, so its members must stay plain types that need no constructor.
struct GuiTestApp {
    VexoEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
};

void mode_changed(VarItem* item, void*) {
    VEXO_LOG_I(kTag, "Mode set: %s", gui_test_mode_text[var_item_get_value(item)]);
}

void channel_changed(VarItem* item, void*) {
    VEXO_LOG_I(kTag, "Channel set: %s", gui_test_channel_text[var_item_get_value(item)]);
}

void power_changed(VarItem* item, void*) {
    VEXO_LOG_I(kTag, "Power set: %ld", static_cast<long>(var_item_get_value(item)));
}

void data_rate_changed(VarItem* item, void*) {
    VEXO_LOG_I(kTag, "Data rate set: %ld %s", static_cast<long>(var_item_get_value(item)), "Mbps");
}

// The value is in minutes: 125 is logged as 2:05.
void time_changed(VarItem* item, void*) {
    const long minutes = var_item_get_value(item);
    VEXO_LOG_I(kTag, "Time set: %ld:%02ld", minutes / 60, minutes % 60);
}

void value_changed(VarItem* item, void*) {
    VEXO_LOG_I(kTag, "Value set: %ld", static_cast<long>(var_item_get_value(item)));
}

void switch_changed(VarItem* item, void*) {
    VEXO_LOG_I(kTag, "Switch set: %s", var_item_get_value(item) != 0 ? "ON" : "OFF");
}

// Runs after the list had the event: a Back reaching here was not ending an edit.
bool main_layer_input(const InputEvent* event, void* context) {
    auto* app = static_cast<GuiTestApp*>(context);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        vexo_event_loop_stop(app->event_loop);
        return true;
    }
    return false;
}

// Called with the GUI lock held. The callbacks get a null context because the item tells them all
// they log. Flags need the returned item, so they are set after adding it; Time and Value mark
// opposite ends as infinite, which covers both cases.
void add_items(VarItemList* list) {
    var_item_list_add_selector(list, "Mode", nullptr, gui_test_mode_text.data(), gui_test_mode_text.size(),
                               mode_changed, nullptr);
    var_item_list_add_selector(list, "Channel", nullptr, gui_test_channel_text.data(), gui_test_channel_text.size(),
                               channel_changed, nullptr);
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, power_changed, nullptr);
    var_item_list_add_spinbox(list, "Data Rate", "Mbps", 1, 2, 1, data_rate_changed, nullptr);
    VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, time_changed, nullptr);
    var_item_set_flags(time, VarItemFlagMinIsInf);
    VarItem* value = var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, value_changed, nullptr);
    var_item_set_flags(value, VarItemFlagMaxIsInf);
    var_item_list_add_switch(list, "Switch", switch_changed, nullptr);
}

} // namespace

extern "C" int32_t gui_test_app(void* args) {
    (void)args;
    auto* app = static_cast<GuiTestApp*>(std::calloc(1, sizeof(GuiTestApp)));
    app->event_loop = vexo_event_loop_alloc();
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    gui_layer_add_input_callback(layer, main_layer_input, app);
    app->var_list = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    add_items(app->var_list);
    gui_unlock(app->gui);

    // Blocks until main_layer_input stops the loop. The GUI lock has to be free by now, or the GUI
    // could not go on to deliver keys.
    vexo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // The callback holds a pointer to app, so it goes before app is freed.
    gui_layer_remove_input_callback(layer, main_layer_input);
    var_item_list_free(app->var_list);
    gui_unlock(app->gui);
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_free(app->event_loop);
    std::free(app);
    return 0;
}
