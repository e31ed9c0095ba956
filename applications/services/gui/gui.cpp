/*
 * Runs the GUI service: gui_srv sets up LVGL, both displays and the layer roots, publishes the
 * record and then stays in its event loop. From there a periodic tick drives LVGL's timers, whose
 * refreshes draw into each display's one buffer and pass it through a flush callback to that
 * display's service, while queued input goes to the walk down the layers. Other threads reach the
 * same widgets through the accessors, between gui_lock and gui_unlock.
 */
#include "gui.h"
#include "gui_private.h"

#include <back_display.h>
#include <front_display.h>
#include <lvgl_addons.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <lvgl_private.h>

#include <cstdlib>

namespace {

constexpr uint32_t kFrontWidth = 72;
constexpr uint32_t kFrontHeight = 16;
// The right edge of the back display belongs to the status bar on the System layer.
constexpr int32_t kStatusBarWidth = 12;

// LVGL's flush callbacks carry no context of their own; display_start stores this pointer before
// it installs the callback.
GuiDisplay* display_of(lv_display_t* display) {
    return static_cast<GuiDisplay*>(lv_display_get_user_data(display));
}

// Direct mode renders in place, so every flush hands over the whole frame; the front display
// service returns once its thread has copied it.
void front_flush(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = display_of(display);
    // The service reads a full frame from this address whatever the area says, so anything but the
    // start of the buffer stops the system.
    vexo_check(px_map == gui_display->draw_buffer);
    front_display_draw(static_cast<FrontDisplaySrv*>(gui_display->driver), px_map);
    // Tells LVGL that the buffer may be drawn into again, so it has to follow the hand-over.
    lv_display_flush_ready(display);
}

// The back display service packs the frame under its own mutex and never waits for the panel.
void back_flush(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = display_of(display);
    vexo_check(px_map == gui_display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(gui_display->driver), px_map);
    lv_display_flush_ready(display);
}

void tick(void* context) {
    (void)context;
    // Called without gui_lock because LVGL's timer handler takes the same lock itself, and taking
    // it twice would block.
    lv_timer_periodic_handler();
}

uint32_t lv_tick_source() {
    return vexo_get_tick();
}

void display_start(GuiDisplay* gui_display, uint32_t width, uint32_t height, lv_color_format_t format,
                   const char* record, lv_display_flush_cb_t flush, lv_theme_t* (*theme)(lv_display_t*)) {
    // Bytes for one whole frame: 72 * 16 * 24 / 8 = 3456 on the front and 160 * 80 * 8 / 8 = 12800
    // on the back.
    const uint32_t size = width * height * lv_color_format_get_bpp(format) / 8;
    gui_display->draw_buffer = static_cast<uint8_t*>(malloc(size));
    gui_display->lv_display = lv_display_create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    gui_display->driver = vexo_record_open(record);
    lv_display_set_user_data(gui_display->lv_display, gui_display);
    lv_display_set_flush_cb(gui_display->lv_display, flush);
    // Has to precede lv_display_set_buffers, which derives the row stride from the colour format.
    lv_display_set_color_format(gui_display->lv_display, format);
    lv_display_set_buffers(gui_display->lv_display, gui_display->draw_buffer, nullptr, size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(gui_display->lv_display, theme(gui_display->lv_display));
}

// LVGL already has an object for each case but Main on the back display, where a child 160 - 12 =
// 148 wide is created. Each such call creates another one, so gui_srv calls this once per layer
// and display and keeps the result.
lv_obj_t* layer_root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    lv_display_t* lv_display = gui->displays[display].lv_display;
    switch (layer) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(lv_display);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(lv_display);
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(lv_display);
        if (display == GuiDisplayIdFront) {
            return screen;
        }
        lv_obj_t* root = lv_obj_create(screen);
        lv_obj_set_pos(root, 0, 0);
        lv_obj_set_size(root, lv_obj_get_width(screen) - kStatusBarWidth, lv_obj_get_height(screen));
        return root;
    }
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(lv_display);
    case GuiLayerIdMax:
        break;
    }
    vexo_crash(nullptr);
}

} // namespace

extern "C" void gui_lock(Gui* gui) {
    vexo_check(gui != nullptr);
    lv_lock();
}

extern "C" void gui_unlock(Gui* gui) {
    vexo_check(gui != nullptr);
    lv_unlock();
}

extern "C" GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    vexo_check(gui != nullptr);
    // The cast turns a negative id into a large number, so one comparison covers both ends of the
    // range.
    vexo_check(static_cast<uint32_t>(layer) < GuiLayerIdMax);
    return &gui->layers[layer];
}

extern "C" Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    vexo_check(layer != nullptr);
    vexo_check(static_cast<uint32_t>(display) < GuiDisplayIdMax);
    // The root is a plain LVGL object from layer_root, so the result serves as a parent through
    // its base and not as a full widget.
    return reinterpret_cast<Widget*>(layer->root_objs[display]);
}

extern "C" const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    vexo_check(gui != nullptr);
    vexo_check(static_cast<uint32_t>(display) < GuiDisplayIdMax);
    return gui->displays[display].draw_buffer;
}

extern "C" int32_t gui_srv(void* context) {
    (void)context;
    // The zeroed memory is what lets the check in the layer loop expect null roots.
    auto* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->event_loop = vexo_event_loop_alloc();
    gui->input_queue = vexo_message_queue_alloc(kGuiInputQueueSize, sizeof(InputEvent));
    vexo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VexoEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    // Set before lv_init, yet harmless to it: callbacks are dispatched only once
    // vexo_event_loop_run is reached.
    vexo_event_loop_tick_set(gui->event_loop, kGuiTickMs, tick, gui);

    // Resets the library's global state, so the callbacks below would be lost if they were set
    // first.
    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(lv_tick_source);
    lv_delay_set_cb(vexo_delay_ms);
    lv_log_register_print_cb(gui_log_bridge);

    display_start(&gui->displays[GuiDisplayIdFront], kFrontWidth, kFrontHeight, LV_COLOR_FORMAT_RGB888,
                  FRONT_DISPLAY_RECORD, front_flush, lv_theme_front_alloc);
    display_start(&gui->displays[GuiDisplayIdBack], back_display_get_width(), back_display_get_height(),
                  LV_COLOR_FORMAT_L8, BACK_DISPLAY_RECORD, back_flush, lv_theme_back_alloc);

    for (uint32_t layer = 0; layer < GuiLayerIdMax; ++layer) {
        for (uint32_t display = 0; display < GuiDisplayIdMax; ++display) {
            vexo_check(gui->layers[layer].root_objs[display] == nullptr);
            lv_obj_t* root = layer_root(gui, static_cast<GuiLayerId>(layer), static_cast<GuiDisplayId>(display));
            // Keeps LVGL from scrolling the whole layer when a child reaches past its edge.
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            gui->layers[layer].root_objs[display] = root;
        }
        gui->layers[layer].input_list = nullptr;
    }

    auto* input_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));
    // Events that arrive from here on wait in the input queue until the loop runs.
    vexo_pubsub_subscribe(input_events, gui_input_events_callback, gui);

    // Published last, since whoever opens the record may use the layers at once.
    vexo_record_create(RECORD_GUI, gui);
    vexo_event_loop_run(gui->event_loop);
    return 0;
}
