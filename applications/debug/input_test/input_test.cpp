/*
 * Shows on the back display what the model makes of the keys pressed. A key goes from on_input, in
 * the GUI thread, as a small event through the queue to on_event, which the event loop calls in
 * the application's thread; that updates the model and rewrites the text. Only the application's
 * thread touches the model, so it needs no lock, while widgets are touched under the GUI lock.
 * Holding Back sends an exit event down the same path, so keys queued earlier are handled first.
 */
#include "input_test.h"
#include "input_test_model.h"

#include <desktop.h>
#include <gui.h>
#include <label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#define TAG "InputTest"

namespace {

using namespace input_test;

typedef enum : uint8_t {
    InputTestAppEventTypeExit = 0,
    InputTestAppEventTypeInput = 1,
} InputTestAppEventType;

// Copied through the queue by its size. input_key has a meaning only for input events and stays 0
// for an exit.
struct InputTestAppEvent {
    uint8_t type;
    uint8_t input_key;
};
static_assert(sizeof(InputTestAppEvent) == 2);

struct InputTestApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    Gui* gui;
    Desktop* desktop;
    GuiLayer* main_layer;
    Label* front_message;
    Widget* back_window;
    Label* back_header;
    Label* back_content;
    Label* back_footer;
    InputTestAppModel model;
};

// GUI thread, lock held: posts without waiting (a full queue drops the key).
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    InputTestAppEvent posted{};
    // Only a long Back leaves; a short one is shown like the other keys. Remaining event types,
    // such as a long press of another key, are not taken.
    if (event->type == InputTypeLong && event->key == InputKeyBack) {
        posted.type = InputTestAppEventTypeExit;
    } else if (event->type == InputTypeShort) {
        posted.type = InputTestAppEventTypeInput;
        posted.input_key = static_cast<uint8_t>(event->key);
    } else {
        return false;
    }
    // Waiting here could block both threads: this one holds the GUI lock, and model_show, which
    // runs in the thread that empties the queue, needs it. A dropped exit means Back must be held
    // again.
    if (vexo_message_queue_put(app->event_queue, &posted, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Event queue full, key dropped");
    }
    return true;
}

// Takes the GUI lock itself, and only after the text is made, so the lock is held briefly.
void model_show(InputTestApp* app) {
    const std::string text = model_text(app->model);
    gui_lock(app->gui);
    label_set_text(app->back_content, text.c_str());
    gui_unlock(app->gui);
}

void on_event(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    InputTestAppEvent event{};
    // The loop calls this when a message is waiting and nothing else reads the queue, so a failed
    // get without waiting is a programming error.
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    if (event.type == InputTestAppEventTypeExit) {
        vexo_event_loop_stop(app->event_loop);
        return;
    }
    model_apply(&app->model, static_cast<InputKey>(event.input_key));
    model_show(app);
}

} // namespace

extern "C" int32_t input_test_app(void* context) {
    (void)context;
    auto* app = new InputTestApp{};
    model_reset(&app->model);
    app->event_loop = vexo_event_loop_alloc();
    app->event_queue = vexo_message_queue_alloc(16, sizeof(InputTestAppEvent));
    // The queue is ready and subscribed before on_input is registered, so the first key already
    // has somewhere to go.
    vexo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexoEventLoopEventIn, on_event, app);
    app->desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
    desktop_pin_current_app(app->desktop, true);
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app->main_layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    gui_layer_add_input_callback(app->main_layer, on_input, app);
    app->front_message = label_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdFront));
    label_set_text(app->front_message, "Look at back display");
    widget_set_align(label_get_base(app->front_message), AlignCenter);
    Widget* back_root = gui_layer_get_root_widget(app->main_layer, GuiDisplayIdBack);
    // A container as large as the display, against whose edges the three labels are aligned.
    app->back_window = widget_alloc(back_root);
    widget_set_width(app->back_window, widget_get_width(back_root));
    widget_set_height(app->back_window, widget_get_height(back_root));
    app->back_header = label_alloc(app->back_window);
    label_set_text(app->back_header, "Input Test");
    widget_set_align(label_get_base(app->back_header), AlignTopMid);
    app->back_content = label_alloc(app->back_window);
    label_set_line_spacing(app->back_content, 2);
    widget_set_align(label_get_base(app->back_content), AlignLeftMid);
    app->back_footer = label_alloc(app->back_window);
    label_set_text(app->back_footer, "Hold 'Back' to exit");
    widget_set_align(label_get_base(app->back_footer), AlignBottomRight);
    gui_unlock(app->gui);
    // Shows the freshly reset model before the first key; the label has no text until then.
    model_show(app);

    vexo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // Removed first, so that no key is posted to the queue once it is freed.
    gui_layer_remove_input_callback(app->main_layer, on_input);
    label_free(app->front_message);
    label_free(app->back_header);
    label_free(app->back_content);
    label_free(app->back_footer);
    // Freed after the labels it contains.
    widget_free(app->back_window);
    gui_unlock(app->gui);
    desktop_pin_current_app(app->desktop, false);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_DESKTOP);
    // The loop still refers to the queue, so it is unsubscribed before the queue and then the loop
    // are freed.
    vexo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexo_message_queue_free(app->event_queue);
    vexo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
