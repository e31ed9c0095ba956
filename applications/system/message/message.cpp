/*
 * Puts one label on the front display's main layer and then sits in an event loop. A short Back
 * travels from the input callback as a custom event to on_custom_event(), which stops the loop on
 * the application's own thread, and the entry then takes everything down.
 */
#include "message.h"

#include <gui.h>
#include <label.h>

#include <core/event_loop.h>
#include <core/record.h>

namespace {

struct MessageApp {
    VexoEventLoop* event_loop;
    Gui* gui;
    Label* label;
};

constexpr uint32_t kEventBack = 1u << 0;

// GUI thread, lock held: only raises an event on the application's loop.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<MessageApp*>(context);
    // Other keys and other kinds of press on Back are not taken and remain for the layers below.
    if (event->key != InputKeyBack || event->type != InputTypeShort) {
        return false;
    }
    vexo_event_loop_set_custom_event(app->event_loop, kEventBack);
    return true;
}

void on_custom_event(uint32_t events, void* context) {
    auto* app = static_cast<MessageApp*>(context);
    if ((events & kEventBack) != 0) {
        vexo_event_loop_stop(app->event_loop);
    }
}

} // namespace

extern "C" int32_t message_app(void* arg) {
    const auto* text = static_cast<const char*>(arg);
    MessageApp app{};
    app.event_loop = vexo_event_loop_alloc();
    app.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    // Set before the input callback is added, so a Back cannot raise an event that has no handler.
    vexo_event_loop_set_custom_event_callback(app.event_loop, on_custom_event, &app);

    gui_lock(app.gui);
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_input, &app);
    app.label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    // One line as wide as the display: a text longer than that scrolls round, so all of it can be read.
    widget_set_width(label_get_base(app.label), LV_PCT(100));
    label_set_long_content_mode(app.label, LabelLongContentModeScrollCircular, 0);
    label_set_text(app.label, text != nullptr && text[0] != '\0' ? text : "Hello There");
    gui_unlock(app.gui);

    vexo_event_loop_run(app.event_loop);

    gui_lock(app.gui);
    // Removed before the event loop is freed and `app` leaves the stack, since on_input() uses
    // both.
    gui_layer_remove_input_callback(layer, on_input);
    label_free(app.label);
    gui_unlock(app.gui);
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_free(app.event_loop);
    return 0;
}
