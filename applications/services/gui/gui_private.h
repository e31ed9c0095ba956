#pragma once

// The GUI service's records, shared by its own files and its tests.

#include "gui.h"

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <lvgl.h>

struct GuiDisplay {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; // the one full frame, rendered in place
    void* driver;         // the display service's handle
};

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

struct GuiLayer {
    GuiInputItem* input_list; // newest registration first
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

inline constexpr uint32_t kGuiInputQueueSize = 16;
inline constexpr uint32_t kGuiTickMs = 8;

// Offers one event to the layers, top first; under the lock, in the GUI thread.
void gui_input_dispatch(Gui* gui, const InputEvent* event);
// The input queue became readable: the whole batch under the lock.
void gui_input_queue_callback(VexoEventLoopObject* object, void* context);
// The "input_events" subscriber, on the publishing thread.
void gui_input_events_callback(const void* message, void* context);

// The toolkit's log lines into the system log, tag "Gui".
void gui_log_bridge(lv_log_level_t level, const char* line);
