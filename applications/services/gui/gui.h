#pragma once

/*
 * The GUI service ("Gui", record "gui"): owns the graphics toolkit for both displays. It renders
 * each display straight into one full-frame buffer and hands every frame to that display's
 * service, offers four stacked layers per display as parents for widgets, and walks each input
 * event down the layers, top first, until a widget or a layer callback consumes it. There is no
 * view dispatcher: applications put widgets under a layer's root and add layer callbacks.
 *
 * The service's thread runs the toolkit (its timers, rendering and flushing on an 8 ms tick) and
 * the input walk. Any other thread holds gui_lock() around every call that creates, changes or
 * deletes widgets, and around adding and removing layer callbacks; code already running inside
 * the GUI thread's dispatch (layer and widget input callbacks, toolkit timers and events) holds
 * the lock and must not take it again, and must not wait for anything that needs it: it posts to
 * its application's queues without waiting (a full queue drops the event with a warning).
 *
 * Every function stops the system when given a NULL handle or an out-of-range id.
 */

#include <input.h>
#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0, /* 72 x 16 colour LED matrix */
    GuiDisplayIdBack = 1,  /* 160 x 80 grey OLED */
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/* In the order input is offered, top first. */
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

/** True when the event is consumed: lower layers do not see it. Runs in the GUI thread with the
 * lock held. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/** Takes the toolkit's lock (not recursive). Threads other than the GUI thread. */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

/** The layer's record, owned by the service for ever. */
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);

/** The layer's root on `display`: the parent for an application's widgets. On the back display
 * the Main root is 148 x 80, leaving the right 12 columns to the status bar. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);

/** Adds `callback` ahead of the layer's others (the newest is called first). A function already
 * on this layer, whatever its context, stops the system ("Gui: Callback already registered").
 * Under the lock. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
/** Removes the layer's item with this function; nothing when there is none. Under the lock. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/** The display's frame as last drawn (front 72 x 16 x 3 bytes blue, green, red; back 160 x 80
 * grey bytes), rows from the top. Read without the lock: a frame may be half drawn. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display);

/** The service thread's entry (services table). Never returns. */
int32_t gui_srv(void* context);

#ifdef __cplusplus
}
#endif
