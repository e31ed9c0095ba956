// Input: the layers' callback lists, the intake from "input_events" and the walk down the layers.

#include "gui_private.h"

#include <core/check.h>

#include <cstdlib>

namespace {

// Every widget directly under the root gets the event, also after another one consumed it.
bool widget_pass(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for (lv_obj_t* root : layer->root_objs) {
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); ++i) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if (lv_obj_has_class(child, &widget_lvgl_class)) {
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

// Every callback is called, newest first, also after another one consumed the event.
bool callback_pass(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for (GuiInputItem* item = layer->input_list; item != nullptr;) {
        GuiInputItem* next = item->next;
        consumed |= item->callback(event, item->context);
        item = next;
    }
    return consumed;
}

} // namespace

extern "C" void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vexo_check(layer != nullptr);
    vexo_check(callback != nullptr);
    for (GuiInputItem* item = layer->input_list; item != nullptr; item = item->next) {
        if (item->callback == callback) {
            vexo_crash("Gui: Callback already registered");
        }
    }
    auto* item = static_cast<GuiInputItem*>(malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    item->next = layer->input_list;
    layer->input_list = item;
}

extern "C" void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vexo_check(layer != nullptr);
    for (GuiInputItem** link = &layer->input_list; *link != nullptr; link = &(*link)->next) {
        if ((*link)->callback == callback) {
            GuiInputItem* item = *link;
            *link = item->next;
            free(item);
            return;
        }
    }
}

void gui_input_dispatch(Gui* gui, const InputEvent* event) {
    for (GuiLayer& layer : gui->layers) {
        if (widget_pass(&layer, event) || callback_pass(&layer, event)) {
            return;
        }
    }
}

void gui_input_queue_callback(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* gui = static_cast<Gui*>(context);
    lv_lock();
    do {
        InputEvent event;
        vexo_check(vexo_message_queue_get(gui->input_queue, &event, 0) == VexoStatusOk);
        gui_input_dispatch(gui, &event);
    } while (vexo_message_queue_get_count(gui->input_queue) > 0);
    lv_unlock();
}

// The input service waits for room rather than lose a key: the GUI drains the queue in batches.
void gui_input_events_callback(const void* message, void* context) {
    auto* gui = static_cast<Gui*>(context);
    vexo_check(vexo_message_queue_put(gui->input_queue, message, VexoWaitForever) == VexoStatusOk);
}
