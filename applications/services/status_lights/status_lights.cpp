// The status-lights service: one request at a time, turned into a 6-byte command for the
// co-processor, while following the link up and down.

#include "status_lights_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>

namespace {

// Serves callers on other threads from a single event loop. A public call passes the gate
// semaphore, stores its message under the mutex, wakes the loop and waits; the loop sends the
// command, writes the status back, wakes the caller and reopens the gate. Link changes reach the
// same loop as event bits, so the channel is touched on that thread alone. The gate stays shut
// until the link first comes up.
constexpr uint32_t kAnswered = 1;

IntercomStatus link_status(StatusLights* instance) {
    // Starts as Unknown, which on_custom_event treats as neither up nor down.
    uint8_t value = IntercomStatusUnknown;
    vexo_state_get(intercom_get_state(instance->intercom), &value);
    return static_cast<IntercomStatus>(value);
}

// On the link's thread (or at once, on subscribing): only tell the service's loop.
void on_link_status(const void* item, void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    switch (*static_cast<const uint8_t*>(item)) {
    case IntercomStatusOk:
        vexo_event_loop_set_custom_event(instance->event_loop, STATUS_LIGHTS_EVENT_LINK_UP);
        break;
    case IntercomStatusUnknown:
        break;
    default:
        // Any status other than Ok and Unknown counts as a lost link.
        vexo_event_loop_set_custom_event(instance->event_loop, STATUS_LIGHTS_EVENT_LINK_DOWN);
        break;
    }
}

// Guards api_message, which callers write and the loop reads and clears. The mutex is not
// recursive, so answer(), which runs with it held, must not take it again.
void lock_message(StatusLights* instance) {
    vexo_check(vexo_mutex_acquire(instance->message_mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock_message(StatusLights* instance) {
    vexo_check(vexo_mutex_release(instance->message_mutex) == VexoStatusOk);
}

// With the message locked: hands the status to the waiting caller and reopens the gate.
void answer(StatusLights* instance, StatusLightsStatus status) {
    *instance->api_message.status = status;
    // The status is written first, because the caller may return as soon as this flag is set. From
    // here on its status variable and the flag must not be touched.
    vexo_event_flag_set(instance->api_message.lock, kAnswered);
    // A null lock means that no request is waiting; link_down and handle_request both test for it.
    instance->api_message = StatusLightsApiMessage{};
    instance->api_message.type = StatusLightsApiMessageTypeMax;
    // Gives back the permit that request() took. The next caller still has to wait for the mutex
    // before it can store its message.
    vexo_semaphore_release(instance->api_semaphore);
}

void link_up(StatusLights* instance) {
    if (instance->intercom_ch == nullptr) {
        instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    }
    // Only the first link-up opens the gate. Afterwards the permit travels between request() and
    // answer(); another release while a request is pending would let a second caller overwrite its
    // message.
    if (!instance->gate_opened) {
        instance->gate_opened = true;
        vexo_semaphore_release(instance->api_semaphore);
    }
}

// Fails the waiting request, if there is one, but leaves the gate open: later requests pass it and
// get an error from send() at once, until the link is back.
void link_down(StatusLights* instance) {
    instance->intercom_ch = nullptr;
    lock_message(instance);
    if (instance->api_message.lock != nullptr) {
        answer(instance, StatusLightsStatusError);
    }
    unlock_message(instance);
}

StatusLightsStatus send(StatusLights* instance, const StatusLightsCommand& command) {
    if (instance->intercom_ch == nullptr) {
        return StatusLightsStatusError;
    }
    const size_t taken = intercom_tx(instance->intercom_ch, &command, sizeof command, STATUS_LIGHTS_TX_TIMEOUT_MS);
    // A partial write counts as a timeout: 4 of the 6 bytes taken is not Ok.
    return taken == sizeof command ? StatusLightsStatusOk : StatusLightsStatusTimeout;
}

void handle_request(StatusLights* instance) {
    lock_message(instance);
    // The copy lets the command be built and sent without the mutex, so that a slow link does not
    // hold it.
    const StatusLightsApiMessage message = instance->api_message;
    unlock_message(instance);
    if (message.lock == nullptr) {
        // Already answered when the link went down.
        return;
    }
    // Zeroed, so a brightness command carries an all-zero colour.
    StatusLightsCommand command{};
    switch (message.type) {
    case StatusLightsApiMessageTypeRunPreset:
        command.id = StatusLightsCommandIdRunPreset;
        command.value = static_cast<uint8_t>(message.run_preset.preset);
        command.color = message.run_preset.color;
        break;
    case StatusLightsApiMessageTypeSetBrightness:
        // Values above the maximum are lowered to it, not refused. The result is stored before
        // sending and stays even if the send fails.
        instance->brightness.val = std::min<uint8_t>(message.brightness.val, STATUS_LIGHTS_BRIGHTNESS_MAX);
        command.id = StatusLightsCommandIdSetBrightness;
        command.value = instance->brightness.val;
        break;
    default:
        vexo_crash("Unknown status lights request");
    }
    // Unlocked while the link may take its time: only this thread answers or clears it.
    const StatusLightsStatus status = send(instance, command);
    lock_message(instance);
    // Still the same request: the gate is shut until this answer, and a link drop during the send
    // is only a bit for the loop's next wake.
    answer(instance, status);
    unlock_message(instance);
}

void on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    if (events & (STATUS_LIGHTS_EVENT_LINK_UP | STATUS_LIGHTS_EVENT_LINK_DOWN)) {
        // Both may have come since the last wake. A fall in between still closed the channel,
        // even when the link stands up again now: the old channel went with the link.
        const IntercomStatus now = link_status(instance);
        // With both bits set and the link up again, link_down drops the old channel and link_up
        // then opens a new one.
        if ((events & STATUS_LIGHTS_EVENT_LINK_DOWN) || (now != IntercomStatusOk && now != IntercomStatusUnknown)) {
            link_down(instance);
        }
        if (now == IntercomStatusOk) {
            link_up(instance);
        }
    }
    // Comes after the link events, so a request arriving together with a link-up finds the channel
    // open, and one that link_down has already answered is skipped.
    if (events & STATUS_LIGHTS_EVENT_REQUEST) {
        handle_request(instance);
    }
}

// Runs on the caller's thread and blocks until answered. Calling it from the service's own loop
// would wait forever, since that loop gives the answer.
StatusLightsStatus request(StatusLights* instance, StatusLightsApiMessage message) {
    // Waits both for the link's first rise and for another caller's request to finish; either can
    // use up the timeout.
    if (vexo_semaphore_acquire(instance->api_semaphore, STATUS_LIGHTS_GATE_TIMEOUT_MS) != VexoStatusOk) {
        VEXO_LOG_E(STATUS_LIGHTS_TAG, "Request timed out");
        return StatusLightsStatusTimeout;
    }
    StatusLightsStatus status = StatusLightsStatusError;
    VexoEventFlag* lock = vexo_event_flag_alloc();
    message.status = &status;
    message.lock = lock;
    lock_message(instance);
    instance->api_message = message;
    unlock_message(instance);
    // Set after the message is stored, so the loop finds it when it wakes.
    vexo_event_loop_set_custom_event(instance->event_loop, STATUS_LIGHTS_EVENT_REQUEST);
    // Waits without a timeout because the message points at this function's local status and flag;
    // returning early would leave the loop with dangling pointers.
    vexo_event_flag_wait(lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
    return status;
}

} // namespace

StatusLights* status_lights_alloc(Intercom* intercom) {
    vexo_check(intercom != nullptr);
    auto* instance = new StatusLights{};
    instance->event_loop = vexo_event_loop_alloc();
    // One permit at most and none to begin with: the gate starts shut, and link_up releases the
    // first permit.
    instance->api_semaphore = vexo_semaphore_alloc(1, 0);
    instance->intercom = intercom;
    instance->message_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    instance->api_message.type = StatusLightsApiMessageTypeMax;
    // Only the remembered value; no command is sent here.
    instance->brightness.val = STATUS_LIGHTS_BRIGHTNESS_MAX;
    vexo_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);
    // Subscribing comes last because it may call on_link_status at once, which needs the event
    // loop.
    instance->link_subscription = vexo_state_subscribe(intercom_get_state(intercom), on_link_status, instance);
    return instance;
}

void status_lights_run(StatusLights* instance) {
    vexo_event_loop_run(instance->event_loop);
}

void status_lights_free(StatusLights* instance) {
    // Unsubscribes first, so that no link callback can reach the loop once it is freed.
    vexo_state_unsubscribe(instance->link_subscription);
    vexo_event_loop_free(instance->event_loop);
    vexo_mutex_free(instance->message_mutex);
    vexo_semaphore_free(instance->api_semaphore);
    delete instance;
}

extern "C" {

int32_t status_lights_srv(void* context) {
    (void)context;
    auto* intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    StatusLights* instance = status_lights_alloc(intercom);
    // Published only when fully built. Requests made before the loop runs wait at the gate, as
    // link_up runs on that loop.
    vexo_record_create(RECORD_STATUS_LIGHTS, instance);
    status_lights_run(instance);
    return 0;
}

StatusLightsStatus status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    vexo_check(instance != nullptr);
    // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
    // ends of the range.
    vexo_check(static_cast<unsigned>(preset) < StatusLightsPresetsCount);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeRunPreset;
    message.run_preset.preset = preset;
    message.run_preset.color = color;
    return request(instance, message);
}

// Takes any brightness value; handle_request limits it to the maximum.
StatusLightsStatus status_lights_set_brightness(StatusLights* instance, StatusLightsBrightness brightness) {
    vexo_check(instance != nullptr);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeSetBrightness;
    message.brightness = brightness;
    return request(instance, message);
}

} // extern "C"
