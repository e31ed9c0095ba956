/*
 * Runs a small scene machine on the application's thread. GUI callbacks turn keys and menu choices
 * into events, and on_event takes them from the queue and switches scenes, building and freeing
 * widgets under the GUI lock. A periodic tick refreshes the figures from the moment Info opens
 * until the menu returns, also while the canvas is shown. The Info labels therefore stay alive
 * under the canvas, and whoever leaves a scene must free exactly what that scene holds.
 */
#include "power_test.h"
#include "power_test_figures.h"

#include <brightness_control.h>
#include <canvas.h>
#include <gui.h>
#include <label.h>
#include <power.h>
#include <submenu.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#define TAG "PowerTest"

namespace {

constexpr uint32_t kFiguresMs = 500;
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr int kCanvasBrightness = 100;

typedef enum {
    PowerTestSceneMenu = 0,
    PowerTestSceneInfo = 1,
    PowerTestSceneCanvas = 2,
} PowerTestScene;

// Menu items use these values as their index, so on_menu_item can cast an index straight to an
// event.
typedef enum : uint32_t {
    PowerTestBack = 0,
    PowerTestOK = 1,
    PowerTestInfo = 2,
    PowerTestOff = 3,
    PowerTestReboot = 4,
    PowerTestTick = 5,
} PowerTestEvent;

struct PowerTest {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    Gui* gui;
    Power* power;
    BrightnessControl* brightness;
    GuiLayer* main_layer;
    // Tells which of the pointers below are set: the two menus in Menu, the two labels in Info,
    // and the labels plus the canvas in Canvas. Change it under the GUI lock together with the
    // widgets.
    PowerTestScene scene;
    Submenu* front_menu;
    Submenu* back_menu;
    Label* front_label;
    Label* back_label;
    Canvas* front_canvas;
};

// GUI thread, lock held. Never waits: with the one-event queue full the key is dropped, since the
// application may itself be waiting for the GUI lock.
void post(PowerTest* app, PowerTestEvent event) {
    if (vexo_message_queue_put(app->event_queue, &event, 0) != VexoStatusOk) {
        VEXO_LOG_D(TAG, "Busy, event %lu dropped", static_cast<unsigned long>(event));
    }
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<PowerTest*>(context);
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyBack) {
        post(app, PowerTestBack);
        return true;
    }
    if (event->key == InputKeyOk) {
        post(app, PowerTestOK);
        return true;
    }
    return false;
}

void on_menu_item(uint32_t index, void* context) {
    post(static_cast<PowerTest*>(context), static_cast<PowerTestEvent>(index));
}

// The scene builders below run on the application's thread under the GUI lock.
void menu_show(PowerTest* app) {
    app->front_menu = submenu_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdFront));
    app->back_menu = submenu_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdBack));
    submenu_add_item(app->front_menu, "Off", PowerTestOff, on_menu_item, app);
    submenu_add_item(app->front_menu, "Reboot", PowerTestReboot, on_menu_item, app);
    submenu_add_item(app->front_menu, "Info", PowerTestInfo, on_menu_item, app);
    // The back menu only mirrors the list. Its items have no callback, so the events come from the
    // front menu alone.
    submenu_add_item(app->back_menu, "Off", PowerTestOff, nullptr, nullptr);
    submenu_add_item(app->back_menu, "Reboot", PowerTestReboot, nullptr, nullptr);
    submenu_add_item(app->back_menu, "Info", PowerTestInfo, nullptr, nullptr);
    app->scene = PowerTestSceneMenu;
}

void menu_hide(PowerTest* app) {
    submenu_free(app->front_menu);
    submenu_free(app->back_menu);
    app->front_menu = nullptr;
    app->back_menu = nullptr;
}

void canvas_hide(PowerTest* app) {
    canvas_free(app->front_canvas);
    app->front_canvas = nullptr;
    // The override belongs to the canvas: dropping both together keeps the test's brightness from
    // outlasting the white picture.
    brightness_control_reset_brightness_override(app->brightness, BrightnessControlModuleFrontDisplay);
}

void info_hide(PowerTest* app) {
    label_free(app->front_label);
    label_free(app->back_label);
    app->front_label = nullptr;
    app->back_label = nullptr;
}

// Application thread; asks the power service first, then takes the GUI lock for the labels.
void figures_update(PowerTest* app) {
    PowerInfo info{};
    power_get_info(app->power, &info);
    const power_test::Figures figures =
        power_test::format_figures(info, power_get_temperature_battery_celsius(info.temperature_battery));
    // Writes one log line per letter on each refresh, so a report that persists is logged again
    // every half second.
    for (char letter : figures.log_letters) VEXO_LOG_I(TAG, "%c", letter);
    gui_lock(app->gui);
    label_set_text(app->front_label, figures.front.c_str());
    label_set_text(app->back_label, figures.back.c_str());
    gui_unlock(app->gui);
}

void on_tick(void* context) {
    auto* app = static_cast<PowerTest*>(context);
    // In Menu both labels are null, so there is nothing to refresh. Canvas is let through because
    // its labels still exist.
    if (app->scene != PowerTestSceneMenu) figures_update(app);
}

void info_show(PowerTest* app) {
    gui_lock(app->gui);
    menu_hide(app);
    app->front_label = label_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdFront));
    widget_set_align(label_get_base(app->front_label), AlignLeftMid);
    app->back_label = label_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdBack));
    app->scene = PowerTestSceneInfo;
    gui_unlock(app->gui);
    // Called after the lock is released, because figures_update takes it itself. This fills the
    // new labels without waiting 500 ms for the first tick.
    figures_update(app);
    vexo_event_loop_tick_set(app->event_loop, kFiguresMs, on_tick, app);
}

void on_event(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<PowerTest*>(context);
    PowerTestEvent event;
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    switch (event) {
    case PowerTestBack:
        if (app->scene == PowerTestSceneMenu) {
            vexo_event_loop_stop(app->event_loop);
        } else if (app->scene == PowerTestSceneInfo) {
            // The refresh ends before the labels it writes to are freed; the menu needs no tick.
            vexo_event_loop_tick_set(app->event_loop, 0, nullptr, nullptr);
            gui_lock(app->gui);
            info_hide(app);
            menu_show(app);
            gui_unlock(app->gui);
        } else {
            gui_lock(app->gui);
            canvas_hide(app);
            // Going back to Info builds nothing: the labels were kept and the tick never stopped,
            // so their figures are current.
            app->scene = PowerTestSceneInfo;
            gui_unlock(app->gui);
        }
        break;
    case PowerTestOK:
        // Ok counts in Info only. A second Ok in Canvas would otherwise replace front_canvas with
        // a new canvas and lose the pointer to the first.
        if (app->scene == PowerTestSceneInfo) {
            gui_lock(app->gui);
            app->front_canvas = canvas_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdFront),
                                             kFrontWidth, kFrontHeight);
            // White over the full 72 x 16 area lights all 1152 pixels of the canvas.
            canvas_set_fill_color(app->front_canvas, color_hex_to_rgb(0xFFFFFF));
            canvas_draw_begin(app->front_canvas);
            canvas_fill(app->front_canvas);
            canvas_draw_end(app->front_canvas);
            app->scene = PowerTestSceneCanvas;
            gui_unlock(app->gui);
            brightness_control_set_brightness_override(app->brightness, BrightnessControlModuleFrontDisplay,
                                                       kCanvasBrightness);
        }
        break;
    case PowerTestInfo:
        // The check keeps a choice that arrives outside Menu from freeing menus that are already
        // gone and building the labels twice.
        if (app->scene == PowerTestSceneMenu) info_show(app);
        break;
    case PowerTestOff:
        power_off(app->power);
        break;
    case PowerTestReboot:
        power_reboot(app->power, PowerRebootNormal);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int32_t power_test_app(void* context) {
    (void)context;
    auto* app = new PowerTest{};
    // With a depth of one, at most one event waits while another is handled, so presses made
    // during a slow scene change do not pile up.
    app->event_queue = vexo_message_queue_alloc(1, sizeof(PowerTestEvent));
    app->event_loop = vexo_event_loop_alloc();
    vexo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexoEventLoopEventIn, on_event, app);
    app->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    app->brightness = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app->main_layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    // The key callback needs the lock, which is held until the menu is built, so no key is handled
    // before the first scene is complete.
    gui_layer_add_input_callback(app->main_layer, on_input, app);
    menu_show(app);
    gui_unlock(app->gui);

    vexo_event_loop_run(app->event_loop);

    vexo_event_loop_tick_set(app->event_loop, 0, nullptr, nullptr);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(app->main_layer, on_input);
    // The scene value stays Canvas after this, so the test below takes its else branch and also
    // frees the labels kept under the canvas.
    if (app->scene == PowerTestSceneCanvas) canvas_hide(app);
    if (app->scene == PowerTestSceneMenu) {
        menu_hide(app);
    } else {
        info_hide(app);
    }
    gui_unlock(app->gui);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
    vexo_record_close(POWER_RECORD);
    vexo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexo_message_queue_free(app->event_queue);
    vexo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
