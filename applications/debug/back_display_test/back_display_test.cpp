/*
 * Runs a pattern viewer as an event loop with two sources, a key queue and a periodic timer, which
 * both end in redraw. Keys arrive in the GUI thread and become one-byte events; on_event changes
 * the pattern or grey index, and redraw looks both up in the pattern tables and paints the canvas
 * and the label under the GUI lock. The indices and the pattern state are touched only from the
 * application's side, so the queue is what separates the two threads.
 */
#include "back_display_test.h"
#include "back_display_test_patterns.h"

#include <canvas.h>
#include <gui.h>
#include <label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#define TAG "BackDisplayTest"

namespace {

constexpr uint32_t kRedrawMs = 16;
// These sizes serve both to allocate the canvas and as the bounds given to the patterns, so the
// two can't drift apart.
constexpr int32_t kBackWidth = 160;
constexpr int32_t kBackHeight = 80;
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;

// The underlying type has to stay one byte: on_input posts the enum's address to a queue of
// uint8_t items, and on_event reads a uint8_t back.
typedef enum : uint8_t {
    BackDisplayTestAppEventNextPattern = 0,
    BackDisplayTestAppEventPrevPattern = 1,
    BackDisplayTestAppEventNextColor = 2,
    BackDisplayTestAppEventPrevColor = 3,
    BackDisplayTestAppEventTick = 4,
    BackDisplayTestAppEventExit = 5,
} BackDisplayTestAppEvent;

// Value-initialised by the entry function, so the test begins with pattern 0 (Fill), grey index 0
// (white) and both tearing bars at 0.
struct BackDisplayTestApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    VexoEventLoopTimer* timer;
    Gui* gui;
    GuiLayer* main_layer;
    Widget* window;
    Label* pattern_label;
    Canvas* canvas;
    BackDisplayTestPattern current_pattern;
    BackDisplayTestColor current_color;
    BackDisplayTestPatternState pattern_state;
};

// GUI thread, lock held: maps the key and posts without waiting (a full queue drops the key).
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    // Presses of another type are left unconsumed, so one key press can't step the selection more
    // than once through its other events.
    if (event->type != InputTypeShort) return false;
    BackDisplayTestAppEvent mapped;
    switch (event->key) {
    // Up is the next item everywhere on the device: the next grey, a darker one.
    case InputKeyUp:
        mapped = BackDisplayTestAppEventNextColor;
        break;
    case InputKeyDown:
        mapped = BackDisplayTestAppEventPrevColor;
        break;
    case InputKeyOk:
    case InputKeyStart:
        mapped = BackDisplayTestAppEventNextPattern;
        break;
    case InputKeyBack:
        mapped = BackDisplayTestAppEventExit;
        break;
    default:
        return false;
    }
    if (vexo_message_queue_put(app->event_queue, &mapped, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Event queue full, key dropped");
    }
    return true;
}

// Takes the GUI lock itself, so callers here call it without holding it. The canvas is cleared on
// each pass because patterns such as the checker leave pixels undrawn.
void redraw(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    canvas_draw_begin(app->canvas);
    canvas_clear(app->canvas);
    // Reset for each frame; of the patterns, only the random lines use it.
    canvas_set_line_width(app->canvas, 1);
    const BackDisplayTestPatternRow& pattern = back_display_test_patterns[app->current_pattern];
    pattern.draw(app->canvas, kBackWidth, kBackHeight, app->current_color, &app->pattern_state);
    canvas_draw_end(app->canvas);
    // With grey index 3 and pattern 2 this shows "Color: 80%" above "Pattern: Checker".
    label_set_text_fmt(app->pattern_label, "Color: %.0f%%\nPattern: %s",
                       static_cast<double>(back_display_test_brightness_percent(app->current_color)),
                       pattern.name);
    gui_unlock(app->gui);
}

void on_event(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    uint8_t event = 0;
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    switch (event) {
    case BackDisplayTestAppEventNextPattern:
        // Wraps from the last pattern to the first: (12 + 1) % 13 is 0.
        app->current_pattern = static_cast<BackDisplayTestPattern>((app->current_pattern + 1) % BackDisplayTestPatternCount);
        break;
    case BackDisplayTestAppEventPrevPattern:
        app->current_pattern = static_cast<BackDisplayTestPattern>(
            app->current_pattern == 0 ? BackDisplayTestPatternCount - 1 : app->current_pattern - 1);
        break;
    case BackDisplayTestAppEventNextColor:
        app->current_color = static_cast<BackDisplayTestColor>((app->current_color + 1) % BackDisplayTestColorCount);
        break;
    case BackDisplayTestAppEventPrevColor:
        // Zero is handled apart because 0 - 1 is -1 as an int, and a remainder would keep it
        // negative instead of giving 15.
        app->current_color = static_cast<BackDisplayTestColor>(
            app->current_color == 0 ? BackDisplayTestColorCount - 1 : app->current_color - 1);
        break;
    case BackDisplayTestAppEventExit:
        vexo_event_loop_stop(app->event_loop);
        // Leaves without a redraw, as the loop is about to end.
        return;
    default:
        break;
    }
    redraw(app);
}

// Keeps the tearing bars and the random patterns moving between key presses.
void on_timer(void* context) {
    redraw(static_cast<BackDisplayTestApp*>(context));
}

} // namespace

extern "C" int32_t back_display_test(void* context) {
    (void)context;
    BackDisplayTestApp app{};
    app.event_loop = vexo_event_loop_alloc();
    app.event_queue = vexo_message_queue_alloc(16, sizeof(uint8_t));
    vexo_event_loop_subscribe_message_queue(app.event_loop, app.event_queue, VexoEventLoopEventIn, on_event, &app);
    app.timer = vexo_event_loop_timer_alloc(app.event_loop, on_timer, VexoEventLoopTimerTypePeriodic, &app);
    app.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app.main_layer = gui_get_layer(app.gui, GuiLayerIdMain);

    gui_lock(app.gui);
    // From here keys can arrive, which is fine before the canvas exists: on_input needs only the
    // queue.
    gui_layer_add_input_callback(app.main_layer, on_input, &app);
    app.window = widget_alloc(gui_layer_get_root_widget(app.main_layer, GuiDisplayIdFront));
    widget_set_width(app.window, kFrontWidth);
    widget_set_height(app.window, kFrontHeight);
    app.pattern_label = label_alloc(app.window);
    widget_set_align(label_get_base(app.pattern_label), AlignCenter);
    // On the System layer the canvas covers everything else the back display shows.
    GuiLayer* system_layer = gui_get_layer(app.gui, GuiLayerIdSystem);
    app.canvas = canvas_alloc(gui_layer_get_root_widget(system_layer, GuiDisplayIdBack), kBackWidth, kBackHeight);
    gui_unlock(app.gui);

    // Shows the first frame without waiting for the timer; called after the unlock because redraw
    // locks for itself.
    redraw(&app);
    vexo_event_loop_timer_start(app.timer, kRedrawMs);
    vexo_event_loop_run(app.event_loop);

    // With the loop stopped, no redraw can touch the widgets freed here. The input callback goes
    // first, and the label before the window that holds it.
    gui_lock(app.gui);
    gui_layer_remove_input_callback(app.main_layer, on_input);
    label_free(app.pattern_label);
    widget_free(app.window);
    canvas_free(app.canvas);
    gui_unlock(app.gui);
    vexo_record_close(RECORD_GUI);
    // The timer and the subscription belong to the loop, so both are released before it.
    vexo_event_loop_timer_free(app.timer);
    vexo_event_loop_unsubscribe(app.event_loop, app.event_queue);
    vexo_message_queue_free(app.event_queue);
    vexo_event_loop_free(app.event_loop);
    return 0;
}
