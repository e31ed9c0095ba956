/*
 * Shows a pattern on the front canvas while the back display names the pattern and colour. Keys
 * are mapped and queued in the GUI thread; the application's loop takes each event, updates an
 * index and redraws, and a periodic timer redraws between keys. Patterns and colours come from
 * tables indexed by the two counters in FrontDisplayTestApp, and the drawing function also gets a
 * pointer to the frame counter kept there. The input callback touches only the queue, so the rest
 * of that state stays with the application's loop.
 */
#include "front_display_test.h"
#include "front_display_test_patterns.h"

#include <canvas.h>
#include <flex_layout.h>
#include <gui.h>
#include <label.h>
#include <vexo_hal_display.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#define TAG "FrontDisplayTest"

namespace {

constexpr uint32_t kRedrawMs = 16;
// Used for the canvas and as the drawing bounds, so both always agree.
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;

// One byte by declaration, to match the queue's item size and the uint8_t that on_event reads.
typedef enum : uint8_t {
    FrontDisplayTestAppEventNextPattern = 0,
    FrontDisplayTestAppEventPrevPattern = 1,
    FrontDisplayTestAppEventNextColor = 2,
    FrontDisplayTestAppEventPrevColor = 3,
    FrontDisplayTestAppEventDisplayPower = 4,
    FrontDisplayTestAppEventTick = 5,
    FrontDisplayTestAppEventExit = 6,
} FrontDisplayTestAppEvent;

// Starts out zeroed: first pattern, first colour, frame 0.
struct FrontDisplayTestApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    VexoEventLoopTimer* timer;
    Gui* gui;
    GuiLayer* main_layer;
    FlexLayout* layout;
    Label* help_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    uint8_t pattern;
    uint8_t color;
    // Passed by address to the pattern's draw function; nothing else here changes it, and a change
    // of pattern doesn't reset it.
    uint32_t frame;
};

// Decides whether a key belongs to this application. On false the output is left unwritten, so the
// caller must check the result before using it.
bool map_key(const InputEvent* event, FrontDisplayTestAppEvent* mapped) {
    if (event->type == InputTypeLong) {
        // Start has two meanings: a long press maps to display power, a short one to the next
        // pattern. Other long presses are left to whoever else handles them.
        if (event->key != InputKeyStart) return false;
        *mapped = FrontDisplayTestAppEventDisplayPower;
        return true;
    }
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
    // Turning the encoder down steps back through the colours, so Down from the first is the last.
    case InputKeyUp:
        *mapped = FrontDisplayTestAppEventNextColor;
        return true;
    case InputKeyDown:
        *mapped = FrontDisplayTestAppEventPrevColor;
        return true;
    case InputKeyOk:
    case InputKeyStart:
        *mapped = FrontDisplayTestAppEventNextPattern;
        return true;
    case InputKeyBack:
        *mapped = FrontDisplayTestAppEventExit;
        return true;
    default:
        return false;
    }
}

// GUI thread, lock held: posts without waiting (a full queue drops the key).
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    FrontDisplayTestAppEvent mapped;
    if (!map_key(event, &mapped)) return false;
    if (vexo_message_queue_put(app->event_queue, &mapped, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Event queue full, key dropped");
    }
    // Consumed even if the queue was full; the dropped key then has no effect beyond the warning.
    return true;
}

// Locks the GUI for the canvas and both labels together, so the names on the back display change
// in the same locked step as the picture. Call it without holding the lock.
void redraw(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    canvas_draw_begin(app->canvas);
    canvas_clear(app->canvas);
    // The indices aren't checked here; on_event keeps them below the table counts.
    const FrontDisplayTestPattern& pattern = front_display_test_pattern[app->pattern];
    const FrontDisplayTestColor& color = front_display_test_color[app->color];
    pattern.draw(app->canvas, kFrontWidth, kFrontHeight, color.color, &app->frame);
    canvas_draw_end(app->canvas);
    label_set_text_fmt(app->pattern_label, "Pattern: %s", pattern.name);
    label_set_text_fmt(app->color_label, "Color: %s", color.name);
    gui_unlock(app->gui);
}

void on_event(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    uint8_t event = 0;
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    switch (event) {
    case FrontDisplayTestAppEventNextPattern:
        // The sum is an int, so it can't overflow the byte before the remainder brings it back
        // into range.
        app->pattern = static_cast<uint8_t>((app->pattern + 1) % kFrontDisplayTestPatternCount);
        break;
    case FrontDisplayTestAppEventPrevPattern:
        app->pattern = app->pattern == 0 ? kFrontDisplayTestPatternCount - 1 : app->pattern - 1;
        break;
    case FrontDisplayTestAppEventNextColor:
        app->color = static_cast<uint8_t>((app->color + 1) % kFrontDisplayTestColorCount);
        break;
    case FrontDisplayTestAppEventPrevColor:
        // From 0 it goes to the last colour; plain subtraction would wrap the byte to 255, past
        // the table.
        app->color = app->color == 0 ? kFrontDisplayTestColorCount - 1 : app->color - 1;
        break;
    case FrontDisplayTestAppEventDisplayPower:
        // The loop isn't stopped: a redraw follows as for the other keys, and the timer goes on.
        vexo_hal_display_power_disable();
        break;
    case FrontDisplayTestAppEventExit:
        vexo_event_loop_stop(app->event_loop);
        // Returns rather than breaks, which skips the redraw on the way out.
        return;
    default:
        break;
    }
    redraw(app);
}

// Repeats the draw every kRedrawMs, giving patterns that use the frame counter a chance to move.
void on_timer(void* context) {
    redraw(static_cast<FrontDisplayTestApp*>(context));
}

} // namespace

extern "C" int32_t front_display_test_app(void* context) {
    (void)context;
    FrontDisplayTestApp app{};
    app.event_loop = vexo_event_loop_alloc();
    app.event_queue = vexo_message_queue_alloc(16, sizeof(uint8_t));
    // Set up before on_input is registered, so the first key already finds a queue and a reader.
    vexo_event_loop_subscribe_message_queue(app.event_loop, app.event_queue, VexoEventLoopEventIn, on_event, &app);
    app.timer = vexo_event_loop_timer_alloc(app.event_loop, on_timer, VexoEventLoopTimerTypePeriodic, &app);
    app.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app.main_layer = gui_get_layer(app.gui, GuiLayerIdMain);

    gui_lock(app.gui);
    gui_layer_add_input_callback(app.main_layer, on_input, &app);
    // The labels are children of this column and are created in the order help, pattern, colour.
    app.layout = flex_layout_alloc(gui_layer_get_root_widget(app.main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app.help_label = label_alloc(flex_layout_get_base(app.layout));
    label_set_text(app.help_label, "Start/Ok - change pattern\nEncoder - change color");
    app.pattern_label = label_alloc(flex_layout_get_base(app.layout));
    app.color_label = label_alloc(flex_layout_get_base(app.layout));
    app.canvas = canvas_alloc(gui_layer_get_root_widget(app.main_layer, GuiDisplayIdFront), kFrontWidth, kFrontHeight);
    gui_unlock(app.gui);

    // Fills the two empty labels and the canvas at once instead of after the first timer period.
    redraw(&app);
    vexo_event_loop_timer_start(app.timer, kRedrawMs);
    vexo_event_loop_run(app.event_loop);

    // The loop has ended, so neither the timer nor a key can start another redraw while the
    // widgets are freed.
    gui_lock(app.gui);
    gui_layer_remove_input_callback(app.main_layer, on_input);
    label_free(app.help_label);
    label_free(app.pattern_label);
    label_free(app.color_label);
    // Freed after the three labels it contains.
    flex_layout_free(app.layout);
    canvas_free(app.canvas);
    gui_unlock(app.gui);
    vexo_record_close(RECORD_GUI);
    // Timer and subscription are released while the loop they were made on still exists; the queue
    // is freed only once it is unsubscribed.
    vexo_event_loop_timer_free(app.timer);
    vexo_event_loop_unsubscribe(app.event_loop, app.event_queue);
    vexo_message_queue_free(app.event_queue);
    vexo_event_loop_free(app.event_loop);
    return 0;
}
