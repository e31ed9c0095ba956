// The animation player: one player on the chosen display and a label on the other.

#include "animation_player.h"
#include "animation_player_args.h"

#include <anim_player.h>
#include <gui.h>
#include <label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

// Splits its work between two threads that share one AnimationPlayerApp on the entry function's
// stack. The input callback turns a short Back into a one-byte message, and on_event, run by the
// application's loop, takes it out and stops the loop. The queue and its subscription exist before
// the input callback is registered, and the callback is removed before the queue is freed.
#define TAG "AnimationPlayer"

namespace {

constexpr uint8_t kEventExit = 0;

struct AnimationPlayerApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    Gui* gui;
    AnimPlayer* anim_player;
    Label* label;
};

// In the GUI thread: the event is posted without waiting (a full queue drops it).
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<AnimationPlayerApp*>(context);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        if (vexo_message_queue_put(app->event_queue, &kEventExit, 0) != VexoStatusOk) {
            VEXO_LOG_W(TAG, "Event queue full, exit dropped");
        }
        // The key counts as handled even when the queue was full and the exit was dropped.
        return true;
    }
    return false;
}

void on_event(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<AnimationPlayerApp*>(context);
    uint8_t event = 0;
    // Zero wait is enough: this handler is the queue's only reader, so the message that raised the
    // event is still there.
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    if (event == kEventExit) {
        vexo_event_loop_stop(app->event_loop);
    }
}

} // namespace

extern "C" int32_t animation_player_app(void* args) {
    const animation_player::Target target = animation_player::parse_args(static_cast<const char*>(args));
    const GuiDisplayId other = target.display == GuiDisplayIdBack ? GuiDisplayIdFront : GuiDisplayIdBack;

    AnimationPlayerApp app{};
    app.event_loop = vexo_event_loop_alloc();
    // The item size must match both the type of kEventExit and the variable on_event reads into.
    app.event_queue = vexo_message_queue_alloc(16, sizeof(uint8_t));
    vexo_event_loop_subscribe_message_queue(app.event_loop, app.event_queue, VexoEventLoopEventIn, on_event, &app);
    app.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));

    GuiLayer* main_layer = gui_get_layer(app.gui, GuiLayerIdMain);
    gui_lock(app.gui);
    gui_layer_add_input_callback(main_layer, on_input, &app);
    app.label = label_alloc(gui_layer_get_root_widget(main_layer, other));
    widget_set_align(label_get_base(app.label), AlignCenter);
    app.anim_player = anim_player_alloc(gui_layer_get_root_widget(main_layer, target.display));
    // A failed load doesn't end the application: the loop still runs, so the error stays readable
    // until Back.
    if (anim_player_set_source(app.anim_player, target.path.c_str())) {
        label_set_text(app.label, "Look at other\nscreen");
    } else {
        VEXO_LOG_E(TAG, "Failed to load animation");
        label_set_text(app.label, "Failed to load animation");
    }
    gui_unlock(app.gui);

    vexo_event_loop_run(app.event_loop);

    // The loop has returned, so the widgets can go. The input callback leaves first because it
    // posts to the queue freed below.
    gui_lock(app.gui);
    gui_layer_remove_input_callback(main_layer, on_input);
    anim_player_free(app.anim_player);
    label_free(app.label);
    gui_unlock(app.gui);
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_unsubscribe(app.event_loop, app.event_queue);
    vexo_message_queue_free(app.event_queue);
    vexo_event_loop_free(app.event_loop);
    return 0;
}
