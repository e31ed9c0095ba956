// The services the publisher follows, and the service's thread.
//
// A value that arrives with its notification (a state's value, a name, an input event) becomes an
// update on the notifying thread and is scheduled at once. A notification that only says that
// something changed sets a bit of the publisher's loop; the publisher then reads the value on its
// own thread, with the service's call that waits for the service.

#include "state_publisher_private.h"

#include <datetime.h>
#include <device_name.h>

#include <core/check.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <core/string.h>

#include <cstdlib>
#include <cstring>

namespace {

// A null update means that the converter found nothing to report, as state_update_from_input does
// for a key event with no counterpart on the stream, so it ends here. A scheduled update is not
// freed here or by the callers. StreamFlagAll is also the exact value for which
// state_publisher_store_and_send keeps a state as the latest of its kind.
void schedule_for_all(StatePublisher* publisher, ZUN_State_StateUpdate* update) {
    if(update != nullptr) state_publisher_schedule_state_update(publisher, update, StreamFlagAll);
}

// The message type serves as a bit number, so type 3 sets the value 8, and types must stay below
// 32. A bit carries neither a value nor a count: two changes before the loop runs can become one
// event, which is why state_publisher_handle_event reads the current value instead of expecting
// one per change.
void signal(StatePublisher* publisher, StatePublisherMessageType type) {
    vexo_event_loop_set_custom_event(publisher->event_loop, 1u << type);
}

void on_brightness(const void* item, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    schedule_for_all(publisher, state_update_from_brightness(static_cast<const BrightnessControlState*>(item)));
}

void on_time_settings(const void* item, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    // The division drops the milliseconds, so 1500 ms becomes second 1. The converter needs the
    // date as well as the settings because a zone's abbreviation can change with daylight saving
    // time.
    const DateTime now = datetime_timestamp_to_datetime(time_t(time_get_timestamp_ms() / 1000));
    schedule_for_all(publisher, state_update_from_time_settings(static_cast<const TimeSettings*>(item), &now));
}

void on_device_name(const void* message, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    const auto* event = static_cast<const DeviceNameEvent*>(message);
    // The name is read only once the type says that the event carries one.
    if(event->type != DeviceNameEventTypeNameChanged) return;
    schedule_for_all(publisher, state_update_from_device_name(event->name_changed.name));
}

void on_wifi(const void* item, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    schedule_for_all(publisher, state_update_from_wifi(static_cast<const WifiInfo*>(item)));
}

void on_update_state(const void* item, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    schedule_for_all(publisher, state_update_from_updater_state(static_cast<const UpdaterUpdateState*>(item)));
}

// The result alone is not enough for an update: an available version needs its text, which takes a
// call to the updater. So the value is stored here and update_from_check_state does the rest on
// the publisher's thread.
void on_check_state(const void* item, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    // The store comes before the signal. The other way round, the loop could wake up and load the
    // previous result. A second result that arrives before the loop runs replaces the first, and
    // only the newer one is reported.
    publisher->check_state.store(*static_cast<const UpdaterCheckState*>(item));
    signal(publisher, MessageTypeUpdaterCheckEvent);
}

void on_updater_event(const void* message, void* context) {
    if(static_cast<const UpdaterEvent*>(message)->type != UpdaterEventTypeSettingsChanged) return;
    signal(static_cast<StatePublisher*>(context), MessageTypeAutoupdateEvent);
}

// Input is scheduled event by event and not signalled with a bit, because a bit would merge two
// quick presses into one.
void on_input(const void* message, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    schedule_for_all(publisher, state_update_from_input(static_cast<const InputEvent*>(message)));
}

// The callback gets a single context pointer, already used for the publisher, so the message type
// is fixed at compile time: each type gives its own function. The message itself is ignored, since
// the handler reads the value later.
template <StatePublisherMessageType type>
void on_change(const void*, void* context) {
    signal(static_cast<StatePublisher*>(context), type);
}

bool follows(const StatePublisher* publisher, StatePublisherSource source) {
    return (publisher->sources & source) != 0;
}

void update_from_timer(StatePublisher* publisher) {
    // Too large for a thread's stack on the device.
    auto* snapshot = static_cast<KuvoTimerSnapshot*>(malloc(sizeof(KuvoTimerSnapshot)));
    kuvo_timer_get_snapshot(publisher->kuvo_timer, snapshot);
    char* json = kuvo_timer_snapshot_serialize(snapshot);
    // The snapshot goes before the null check, so it is released on both paths.
    free(snapshot);
    if(json == nullptr) return;
    schedule_for_all(publisher, state_update_from_timer_json(json, strlen(json)));
    // The text belongs to this function and goes right after scheduling, so the update must hold
    // its own copy, made by state_update_blob_alloc.
    free(json);
}

void update_from_check_state(StatePublisher* publisher) {
    // Loaded once, so the test below and the conversion see the same result even if on_check_state
    // stores a new one meanwhile.
    const UpdaterCheckState state = publisher->check_state.load();
    // Allocated for every result, so the converter always gets a valid string; it uses the text
    // only for an available version and copies it before the string is freed.
    VexoString* version = vexo_string_alloc();
    if(state.result == UpdaterCheckResultAvailable) {
        UpdateCheckInfo info{};
        info.version = version;
        updater_get_check_info(publisher->updater, &info);
    }
    schedule_for_all(publisher, state_update_from_check_state(&state, vexo_string_get_cstr(version)));
    vexo_string_free(version);
}

} // namespace

// Handles that state_publisher_handle_event needs later are kept in the publisher, and they are
// set before subscribing, so that no change can be signalled while the handle is still missing.
// Services whose notifications bring the value along need only a local handle.
void state_publisher_subscribe(StatePublisher* publisher) {
    if(follows(publisher, StatePublisherSourceBrightness)) {
        auto* control = static_cast<BrightnessControl*>(vexo_record_open(RECORD_BRIGHTNESS_CONTROL));
        vexo_state_subscribe(brightness_control_get_state(control), on_brightness, publisher);
    }
    if(follows(publisher, StatePublisherSourcePower)) {
        publisher->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
        vexo_pubsub_subscribe(power_get_pubsub(publisher->power), on_change<MessageTypePowerEvent>, publisher);
    }
    if(follows(publisher, StatePublisherSourceTime)) {
        auto* time = static_cast<Time*>(vexo_record_open(RECORD_TIME));
        vexo_state_subscribe(time_get_settings_state(time), on_time_settings, publisher);
    }
    if(follows(publisher, StatePublisherSourceAudio)) {
        publisher->audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
        vexo_pubsub_subscribe(audio_get_pubsub(publisher->audio), on_change<MessageTypeAudioEvent>, publisher);
    }
    if(follows(publisher, StatePublisherSourceDeviceName)) {
        auto* device_name = static_cast<DeviceName*>(vexo_record_open(RECORD_DEVICE_NAME));
        vexo_pubsub_subscribe(device_name_get_pubsub(device_name), on_device_name, publisher);
    }
    if(follows(publisher, StatePublisherSourceWifi)) {
        auto* wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
        vexo_state_subscribe(wifi_get_state(wifi), on_wifi, publisher);
    }
    if(follows(publisher, StatePublisherSourceMatter)) {
        publisher->matter = static_cast<Matter*>(vexo_record_open(RECORD_MATTER));
        vexo_pubsub_subscribe(matter_get_pubsub(publisher->matter), on_change<MessageTypeMatterEvent>, publisher);
    }
    // The updater is followed in three ways: the update state is converted in its callback, the
    // check state is stored and signalled, and a settings change only sets a bit.
    if(follows(publisher, StatePublisherSourceUpdater)) {
        publisher->updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
        vexo_state_subscribe(updater_get_update_state(publisher->updater), on_update_state, publisher);
        vexo_state_subscribe(updater_get_check_state(publisher->updater), on_check_state, publisher);
        vexo_pubsub_subscribe(updater_get_pubsub(publisher->updater), on_updater_event, publisher);
    }
    if(follows(publisher, StatePublisherSourceInput)) {
        auto* input_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));
        vexo_pubsub_subscribe(input_events, on_input, publisher);
    }
    if(follows(publisher, StatePublisherSourceKuvoTimer)) {
        publisher->kuvo_timer = static_cast<KuvoTimer*>(vexo_record_open(RECORD_KUVO_TIMER));
        vexo_pubsub_subscribe(kuvo_timer_get_pubsub(publisher->kuvo_timer), on_change<MessageTypeKuvoTimer>, publisher);
    }
    if(follows(publisher, StatePublisherSourceBle)) {
        publisher->ble = static_cast<Ble*>(vexo_record_open(RECORD_BLE));
        vexo_pubsub_subscribe(ble_get_pubsub(publisher->ble), on_change<MessageTypeBle>, publisher);
    }
}

// Reads the value behind one signalled bit and schedules it. A type reaches its case only if its
// source was followed, because the handles used here are set in state_publisher_subscribe.
void state_publisher_handle_event(StatePublisher* publisher, StatePublisherMessageType type) {
    switch(type) {
    case MessageTypePowerEvent: {
        PowerInfo info{};
        power_get_info(publisher->power, &info);
        schedule_for_all(publisher, state_update_from_power(&info));
        break;
    }
    case MessageTypeAudioEvent:
        schedule_for_all(publisher, state_update_from_audio_volume(audio_get_volume(publisher->audio)));
        break;
    case MessageTypeMatterEvent: {
        MatterCommissionedFabrics fabrics{};
        // A failed read schedules nothing, so what was last reported stands until the next change.
        if(matter_get_commissioned_fabrics(publisher->matter, &fabrics) == MatterStatusOk) {
            schedule_for_all(publisher, state_update_from_matter(&fabrics));
        }
        break;
    }
    case MessageTypeUpdaterCheckEvent: update_from_check_state(publisher); break;
    case MessageTypeKuvoTimer: update_from_timer(publisher); break;
    case MessageTypeAutoupdateEvent: {
        UpdaterSettingsV1 settings{};
        updater_get_settings(publisher->updater, &settings);
        schedule_for_all(publisher, state_update_from_updater_settings(&settings));
        break;
    }
    case MessageTypeBle: {
        BleState state{};
        // A state that cannot be read gives no update.
        if(ble_get_state(publisher->ble, &state)) schedule_for_all(publisher, state_update_from_ble(&state));
        break;
    }
    // A new message type needs a case here before anything signals it, or the first such event
    // stops the program.
    default: vexo_crash("State publisher: unknown event");
    }
}

extern "C" int32_t state_publisher_srv(void* context) {
    (void)context;
    VEXO_LOG_I(STATE_PUBLISHER_TAG, "Service starting...");
    StatePublisherOptions options;
    options.subscribe = state_publisher_subscribe;
    options.handle_event = state_publisher_handle_event;
    StatePublisher* publisher = state_publisher_alloc(options);
    // The service has no end: whenever the run call returns, it is entered again, and the
    // publisher is never freed.
    for(;;) {
        state_publisher_run(publisher);
    }
}
