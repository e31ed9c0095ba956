// The service thread: requests and light events, the level in force and the outputs.

#include "brightness_control_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Gives a level in steps of ten percent: a manual brightness of 57 becomes 5, and 100 becomes 10.
// In automatic mode the last sensor level is used as it is.
InternalBrightness effective_level(const BrightnessControl* control) {
    return control->is_auto ? control->last_light_sensor_level.val : control->manual_brightness / 10;
}

// Works out all three outputs anew from the control's fields, so callers change the fields first
// and then call this, whichever of them changed.
void apply(BrightnessControl* control) {
    const InternalBrightness effective = effective_level(control);
    VEXO_LOG_D(BRIGHTNESS_CONTROL_TAG, "Set brightness %hhu", effective);
    const auto level = [&](BrightnessControlModule module) {
        // The cap is applied after choosing between override and common level, so neither can
        // index past the last of the BRIGHTNESS_CONTROL_LEVELS steps.
        return std::min<InternalBrightness>(
            control->is_overridden[module] ? control->brightness_override[module] : effective, BRIGHTNESS_CONTROL_LEVELS - 1);
    };
    front_display_set_brightness(control->front_display,
                                 {brightness_conv_front_table[level(BrightnessControlModuleFrontDisplay)]});
    back_display_set_contrast(control->back_display, {brightness_conv_back_table[level(BrightnessControlModuleBackDisplay)]});
    status_lights_set_brightness(control->status_lights,
                                 {brightness_conv_status_table[level(BrightnessControlModuleStatusLights)]});
}

// Publishes the level in force as a percentage next to the exact manual setting: with manual 57
// the state holds 50 and 57. Overrides do not show in it.
void update_state(BrightnessControl* control) {
    const BrightnessControlState state{
        static_cast<uint8_t>(control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual),
        static_cast<uint8_t>(effective_level(control) * 10), control->manual_brightness};
    vexo_state_set(control->state, &state);
}

// Stores the mode together with the manual brightness, so the manual value survives a time in
// automatic mode. A failed save is only logged, and the new setting stays in force until the
// service ends.
void save(BrightnessControl* control) {
    BrightnessV1Settings settings{
        static_cast<uint8_t>(control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual),
        control->manual_brightness};
    if (!setting_provider_save(control->setting_provider, &brightness_v1_settings, &settings)) {
        VEXO_LOG_E(BRIGHTNESS_CONTROL_TAG, "Failed to save %s", BRIGHTNESS_CONTROL_SETTINGS_PATH);
    }
}

// Runs on the thread of the event loop, which is why the fields it changes have no lock. In each
// case the fields are set before the outputs, the settings and the state are derived from them.
void handle(BrightnessControl* control, const Message& message) {
    switch (message.type) {
    case MessageTypeSetManualBrightness:
        control->is_auto = false;
        control->manual_brightness = message.user_brightness;
        apply(control);
        save(control);
        update_state(control);
        break;
    case MessageTypeSetAutoBrightness:
        // The manual brightness is left alone, so it is still saved and published while the sensor
        // decides the level.
        control->is_auto = true;
        apply(control);
        save(control);
        update_state(control);
        break;
    case MessageTypeLightSensor:
        VEXO_LOG_I(BRIGHTNESS_CONTROL_TAG, "Light sensor brightness: %hhu", message.light_sensor_level.val);
        // Remembered in manual mode as well, so that a later switch to automatic starts from the
        // latest level instead of waiting for the next event. Sensor levels are not written to the
        // settings.
        control->last_light_sensor_level = message.light_sensor_level;
        if (control->is_auto) {
            apply(control);
            update_state(control);
        }
        break;
    case MessageTypeSetOverride:
        // Clearing the flag is enough to return a module to the common level; the value is then
        // ignored. Overrides are neither saved nor published, so only the outputs are refreshed.
        control->is_overridden[message.override.module] = message.override.enabled;
        control->brightness_override[message.override.module] = message.override.value;
        apply(control);
        break;
    default:
        vexo_crash("BrightnessControl: invalid message type");
    }
}

void on_message(VexoEventLoopObject* object, void* context) {
    Message message{};
    // The loop calls this because a message is waiting, so the read does not wait, and finding
    // nothing is treated as a broken invariant.
    if (vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0) != VexoStatusOk) {
        vexo_crash("BrightnessControl: failed to read message");
    }
    handle(static_cast<BrightnessControl*>(context), message);
}

// On the light sensor's thread: a brightness control that cannot take the event soon must not
// hold the sensor up, so the event is dropped instead.
void on_light_event(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) {
        return;
    }
    auto* control = static_cast<BrightnessControl*>(context);
    Message request{};
    request.type = MessageTypeLightSensor;
    request.light_sensor_level = event->light_level;
    // The wait is bounded, unlike in post(). After a drop the previous level stays in use until
    // another change is reported.
    if (vexo_message_queue_put(control->message_queue, &request, BRIGHTNESS_CONTROL_LIGHT_EVENT_WAIT_MS) != VexoStatusOk) {
        VEXO_LOG_W(BRIGHTNESS_CONTROL_TAG, "Light level %hhu dropped: queue full", event->light_level.val);
    }
}

// Common path of the setters: it blocks the caller while the queue is full, and returns once the
// message is queued, not once it has taken effect. Calling it on the service's own thread could
// block for good, since that thread empties the queue.
void post(BrightnessControl* control, const Message& message) {
    vexo_check(control != nullptr);
    vexo_check(vexo_message_queue_put(control->message_queue, &message, VexoWaitForever) == VexoStatusOk);
}

// Out-of-range requests are pulled to the nearest end instead of being refused: -5 becomes 0 and
// 150 becomes 100.
UserBrightness clamp_user(int brightness) {
    return static_cast<UserBrightness>(std::clamp(brightness, 0, 100));
}

} // namespace

BrightnessControl* brightness_control_alloc(void) {
    // Memory from malloc with the constructor run in place; brightness_control_free matches it
    // with an explicit destructor call and free.
    auto* control = new (malloc(sizeof(BrightnessControl))) BrightnessControl{};
    control->event_loop = vexo_event_loop_alloc();
    control->message_queue = vexo_message_queue_alloc(BRIGHTNESS_CONTROL_QUEUE_SIZE, sizeof(Message));
    control->front_display = static_cast<FrontDisplaySrv*>(vexo_record_open(FRONT_DISPLAY_RECORD));
    control->back_display = static_cast<BackDisplaySrv*>(vexo_record_open(BACK_DISPLAY_RECORD));
    control->status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    control->light_sensor_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    // The queue must exist by now, as the callback may post to it at once from the sensor's
    // thread. Subscribing before reading the current level means a change in between is queued and
    // not lost.
    control->light_sensor_subscription = vexo_pubsub_subscribe(control->light_sensor_events, on_light_event, control);
    control->last_light_sensor_level = light_sensor_get_light_level();

    control->setting_provider = setting_provider_alloc(
        BRIGHTNESS_CONTROL_SETTINGS_PATH, BRIGHTNESS_CONTROL_SETTINGS_VERSION, nullptr, 0);
    BrightnessV1Settings settings{};
    setting_provider_load(control->setting_provider, &brightness_v1_settings, &settings);
    // Any stored mode other than automatic is taken as manual.
    control->is_auto = settings.mode == BrightnessControlBrightnessModeAuto;
    control->manual_brightness = static_cast<UserBrightness>(settings.brightness);

    // The state object has to exist before the first update. State and outputs are then set from
    // the loaded settings, so both are right before the loop handles its first message.
    control->state = vexo_state_alloc(sizeof(BrightnessControlState));
    update_state(control);
    apply(control);
    vexo_event_loop_subscribe_message_queue(control->event_loop, control->message_queue, VexoEventLoopEventIn, on_message,
                                            control);
    return control;
}

void brightness_control_run(BrightnessControl* control) {
    vexo_event_loop_run(control->event_loop);
}

void brightness_control_free(BrightnessControl* control) {
    // The sensor goes first, so that no new light event is posted to a queue about to be freed.
    // The queue is detached from the loop before either is freed, and the records are closed in
    // the reverse order of opening.
    vexo_pubsub_unsubscribe(control->light_sensor_events, control->light_sensor_subscription);
    vexo_event_loop_unsubscribe(control->event_loop, control->message_queue);
    vexo_event_loop_free(control->event_loop);
    vexo_message_queue_free(control->message_queue);
    vexo_state_free(control->state);
    setting_provider_free(control->setting_provider);
    vexo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    vexo_record_close(RECORD_STATUS_LIGHTS);
    vexo_record_close(BACK_DISPLAY_RECORD);
    vexo_record_close(FRONT_DISPLAY_RECORD);
    control->~BrightnessControl();
    free(control);
}

extern "C" {

void brightness_control_set_auto_brightness(BrightnessControl* control) {
    Message message{};
    message.type = MessageTypeSetAutoBrightness;
    post(control, message);
}

void brightness_control_set_manual_brightness(BrightnessControl* control, int brightness) {
    Message message{};
    message.type = MessageTypeSetManualBrightness;
    message.user_brightness = clamp_user(brightness);
    post(control, message);
}

void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module, int brightness) {
    // The module indexes the override arrays later, on the service thread, so a bad one is stopped
    // here in the caller. The unsigned cast turns a negative value into a large one, and a single
    // comparison covers both ends.
    vexo_check(static_cast<unsigned>(module) < BrightnessControlModuleMax);
    Message message{};
    message.type = MessageTypeSetOverride;
    // Overrides are kept as levels, not percent: 75 is clamped to 0..100 and then divided to 7, so
    // the last digit is lost.
    message.override = {true, module, static_cast<InternalBrightness>(clamp_user(brightness) / 10)};
    post(control, message);
}

void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module) {
    vexo_check(static_cast<unsigned>(module) < BrightnessControlModuleMax);
    Message message{};
    message.type = MessageTypeSetOverride;
    message.override = {false, module, 0};
    post(control, message);
}

// The state stays owned by the control and is freed with it; callers only read or subscribe to it.
VexoState* brightness_control_get_state(BrightnessControl* control) {
    vexo_check(control != nullptr);
    return control->state;
}

int32_t brightness_control_srv(void* context) {
    (void)context;
    BrightnessControl* control = brightness_control_alloc();
    // The record is created only after allocation has finished, so whoever opens it gets a control
    // whose queue and state are ready. Requests sent before the loop starts wait in the queue.
    vexo_record_create(RECORD_BRIGHTNESS_CONTROL, control);
    // If the loop ever returns it is entered again with the same control, which is not freed
    // because the record still points to it.
    for (;;) {
        brightness_control_run(control);
    }
}

} // extern "C"
