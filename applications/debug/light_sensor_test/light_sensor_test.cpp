/*
 * Shows live sensor readings on the back display from an application thread that runs an event
 * loop. Two sources drive it: a periodic timer that reads the raw channels and lux values, and
 * events that callbacks on other threads post to a message queue. Both paths end in show(), which
 * rewrites the labels from the last readings kept in the application struct. The queue must exist
 * before the callbacks that post to it are registered, and they must be removed before it is
 * freed.
 */
#include "light_sensor_test.h"

#include <flex_layout.h>
#include <gui.h>
#include <label.h>
#include <light_sensor.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <array>

#define TAG "LightSensorTest"

namespace {

// At 16 ms the labels are rewritten about 62 times a second.
constexpr uint32_t kRefreshMs = 16;

typedef enum : uint8_t {
    LightSensorTestAppEventTypeExit = 0,
    LightSensorTestAppEventTypeLightLevelUpdate = 1,
} LightSensorTestAppEventType;

// Copied by value through the queue. The level has a meaning only in a level update; the exit
// event carries 0.
struct LightSensorTestAppEvent {
    uint8_t type;
    uint8_t level;
};
static_assert(sizeof(LightSensorTestAppEvent) == 2);

// The order is also the order in which the labels are created under the column layout, and
// LabelCount sizes the array.
enum LabelIndex { Label600nm, Label840nm, LabelLuxInstant, LabelLuxMean, LabelLevel, LabelCount };

struct LightSensorTestApp {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    VexoEventLoopTimer* timer;
    Gui* gui;
    GuiLayer* main_layer;
    VexoPubSub* light_events;
    VexoPubSubSubscription* subscription;
    FlexLayout* layout;
    std::array<Label*, LabelCount> labels;
    uint16_t raw_600nm;
    uint16_t raw_840nm;
    float lux_instant;
    float lux_mean;
    uint8_t level;
};

void post(LightSensorTestApp* app, const LightSensorTestAppEvent& event) {
    // The timeout of 0 keeps the GUI and sensor threads from waiting when 16 events are pending. A
    // dropped level stays missing until the next level event, because the timer does not read the
    // level again.
    if (vexo_message_queue_put(app->event_queue, &event, 0) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Event queue full, event dropped");
    }
}

// GUI thread, lock held.
bool on_input(const InputEvent* event, void* context) {
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    post(static_cast<LightSensorTestApp*>(context), {LightSensorTestAppEventTypeExit, 0});
    return true;
}

// The sensor's thread.
void on_light_event(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    // Only the level value is passed on, so the application's thread never reads the sensor's
    // message after this callback has returned.
    post(static_cast<LightSensorTestApp*>(context), {LightSensorTestAppEventTypeLightLevelUpdate, event->light_level.val});
}

void show(LightSensorTestApp* app) {
    gui_lock(app->gui);
    label_set_text_fmt(app->labels[Label600nm], "600nm: %d", app->raw_600nm);
    label_set_text_fmt(app->labels[Label840nm], "840nm: %d", app->raw_840nm);
    label_set_text_fmt(app->labels[LabelLuxInstant], "Lux instant: %.2f", static_cast<double>(app->lux_instant));
    label_set_text_fmt(app->labels[LabelLuxMean], "Lux mean: %.2f", static_cast<double>(app->lux_mean));
    label_set_text_fmt(app->labels[LabelLevel], "Light level: %d", app->level);
    gui_unlock(app->gui);
}

void measure(LightSensorTestApp* app) {
    app->lux_instant = light_sensor_get_lux_instant();
    app->lux_mean = light_sensor_get_lux();
    // A failed read keeps the last value.
    light_sensor_get_raw_data(LightSensorLightWavelength600nm, &app->raw_600nm);
    light_sensor_get_raw_data(LightSensorLightWavelength840nm, &app->raw_840nm);
}

void on_timer(void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    measure(app);
    show(app);
}

void on_event(VexoEventLoopObject*, void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    LightSensorTestAppEvent event{};
    // The loop calls this when the queue has a message, so taking one without waiting must
    // succeed. Each call takes a single message.
    vexo_check(vexo_message_queue_get(app->event_queue, &event, 0) == VexoStatusOk);
    if (event.type == LightSensorTestAppEventTypeExit) {
        vexo_event_loop_stop(app->event_loop);
        return;
    }
    // The new level is shown at once, next to the lux and raw values of the last timer pass.
    app->level = event.level;
    show(app);
}

} // namespace

extern "C" int32_t light_sensor_test_app(void* context) {
    (void)context;
    auto* app = new LightSensorTestApp{};
    app->event_loop = vexo_event_loop_alloc();
    app->event_queue = vexo_message_queue_alloc(16, sizeof(LightSensorTestAppEvent));
    vexo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexoEventLoopEventIn, on_event, app);
    app->timer = vexo_event_loop_timer_alloc(app->event_loop, on_timer, VexoEventLoopTimerTypePeriodic, app);
    app->light_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    // The level otherwise arrives only by event, so this first read gives the label a value before
    // any change is reported.
    app->level = light_sensor_get_light_level().val;
    app->subscription = vexo_pubsub_subscribe(app->light_events, on_light_event, app);
    app->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    app->main_layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    gui_layer_add_input_callback(app->main_layer, on_input, app);
    app->layout = flex_layout_alloc(gui_layer_get_root_widget(app->main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    // Iterating by reference stores each new pointer in the array itself, which show() and the
    // cleanup use.
    for (Label*& label : app->labels) label = label_alloc(flex_layout_get_base(app->layout));
    flex_layout_set_child_widget_grow(app->layout, label_get_base(app->labels[LabelLuxInstant]), 2);
    gui_unlock(app->gui);

    // Fills the labels once before the timer starts, so they are not empty during the first
    // period.
    measure(app);
    show(app);
    vexo_event_loop_timer_start(app->timer, kRefreshMs);
    vexo_event_loop_run(app->event_loop);

    // The subscription and the key callback go first, since both post through the application
    // struct to the queue freed below.
    vexo_pubsub_unsubscribe(app->light_events, app->subscription);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(app->main_layer, on_input);
    for (Label* label : app->labels) label_free(label);
    flex_layout_free(app->layout);
    gui_unlock(app->gui);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    vexo_event_loop_timer_free(app->timer);
    vexo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexo_message_queue_free(app->event_queue);
    vexo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
