// The warning's display: a label over the whole System layer of each display, and the layer's
// input callback.

#include "supervisor_private.h"

#include <label.h>

namespace {

struct DisplaySize {
    int32_t width;
    int32_t height;
};
constexpr DisplaySize kSizes[GuiDisplayIdMax] = {{72, 16}, {160, 80}};
// Black, nearly opaque: what lies below stays faintly visible.
constexpr Color kBackground{0x00, 0x00, 0x00, 0xE5};
constexpr int32_t kBackLineSpacing = 4;

} // namespace

Label* supervisor_gui_label_alloc(Widget* root, GuiDisplayId display) {
    Label* label = label_alloc(root);
    Widget* base = label_get_base(label);
    // Padded by half the display each way, the content-sized label covers the whole display
    // whatever its text, with the text in the middle.
    const DisplaySize size = kSizes[display];
    widget_set_padding(base, size.width / 2, size.width / 2, size.height / 2, size.height / 2);
    widget_set_align(base, AlignCenter);
    widget_set_background_color(base, kBackground);
    label_set_text_align(label, TextAlignCenter);
    if(display == GuiDisplayIdBack) label_set_line_spacing(label, kBackLineSpacing);
    return label;
}

namespace {

Label* make_label(SupervisorGui* gui, GuiDisplayId display) {
    return supervisor_gui_label_alloc(gui_layer_get_root_widget(gui_get_layer(gui->gui, GuiLayerIdSystem), display),
                                      display);
}

} // namespace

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
    if(gui->back_label == nullptr) gui->back_label = make_label(gui, GuiDisplayIdBack);
    label_set_text(gui->back_label, back_text);
    if(gui->front_label == nullptr) gui->front_label = make_label(gui, GuiDisplayIdFront);
    label_set_text(gui->front_label, front_text);
}

void supervisor_gui_hide(SupervisorGui* gui) {
    if(gui->front_label != nullptr) label_free(gui->front_label);
    if(gui->back_label != nullptr) label_free(gui->back_label);
    gui->front_label = nullptr;
    gui->back_label = nullptr;
}
