// The warning's display: the System layer's input callback and the lock.

#include "supervisor_private.h"

void supervisor_gui_attach(SupervisorGui* gui, GuiInputCallback callback, void* context) {
    gui_lock(gui->gui);
    gui_layer_add_input_callback(gui_get_layer(gui->gui, GuiLayerIdSystem), callback, context);
    gui_unlock(gui->gui);
}

void supervisor_gui_detach(SupervisorGui* gui, GuiInputCallback callback) {
    gui_lock(gui->gui);
    gui_layer_remove_input_callback(gui_get_layer(gui->gui, GuiLayerIdSystem), callback);
    gui_unlock(gui->gui);
}

void supervisor_gui_lock(SupervisorGui* gui) {
    gui_lock(gui->gui);
}

void supervisor_gui_unlock(SupervisorGui* gui) {
    gui_unlock(gui->gui);
}

void supervisor_gui_show(SupervisorGui* gui, const char* front_text, const char* back_text) {
    (void)gui;
    (void)front_text;
    (void)back_text;
}

void supervisor_gui_hide(SupervisorGui* gui) {
    (void)gui;
}
