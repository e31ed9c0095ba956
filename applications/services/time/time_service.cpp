// The time service: its settings, the schedule of synchronisations and local time. The service
// thread owns the settings, the timer and the running mark; the "TimeUpdate" thread and the Wi-Fi
// service only raise custom events.

#include "time_private.h"

#include <vexo_hal_rtc.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>

namespace {

// The bit of the caller's event flag that on_message sets and request waits for.
constexpr uint32_t kAnswered = 1;
constexpr uint32_t kMsPerSecond = 1000;

// 3600 s becomes 3600000 ms. The product has to fit 32 bits, so 4294967 s, a little under 50 days,
// is the longest interval.
uint32_t seconds_to_ms(int32_t seconds) {
    return static_cast<uint32_t>(seconds) * kMsPerSecond;
}

// Every trigger ends here; one synchronisation at a time.
void start_update(Time* instance, const char* reason) {
    // A trigger during a synchronisation is dropped, not queued; the running one's outcome sets
    // the timer again while the service is enabled.
    if (instance->is_time_update_ongoing) {
        return;
    }
    VEXO_LOG_T(TIME_TAG, "updating: %s", reason);
    instance->is_time_update_ongoing = true;
    time_update_start(instance);
}

// Also called directly by set_settings to synchronise at once, so the log gives the same reason
// for both.
void on_timer(void* context) {
    start_update(static_cast<Time*>(context), "background timer fired");
}

// Ends what start_update began: clears the running mark, records the status and arms the timer for
// the next attempt.
void on_outcome(Time* instance, bool success) {
    if (success) {
        VEXO_LOG_D(TIME_TAG, "SNTP time update successful");
    } else {
        // The update thread sets failure_repeated before it reports its outcome, so the value
        // belongs to this failure.
        vexo_log_print_format(instance->failure_repeated ? VexoLogLevelDebug : VexoLogLevelError, TIME_TAG,
                              "SNTP time update failed");
    }
    instance->is_time_update_ongoing = false;
    instance->status = success ? TimeStatusInSync : TimeStatusRetry;
    // Read now and not when the synchronisation started: settings stored in the meantime decide
    // whether, and after which interval, the next one follows.
    if (instance->settings.is_enabled) {
        const int32_t interval =
            success ? instance->settings.background_sync_interval : instance->settings.retry_sync_interval;
        // The timer fires once per start, so without this the background synchronisations would
        // end here.
        vexo_event_loop_timer_start(instance->timer, seconds_to_ms(interval));
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<Time*>(context);
    // An outcome first: a Wi-Fi connection that came with it starts the next synchronisation.
    if (events & TIME_EVENT_UPDATE_SUCCESS) {
        on_outcome(instance, true);
    } else if (events & TIME_EVENT_UPDATE_FAILURE) {
        on_outcome(instance, false);
    }
    // With events = 5 (success 1 and connected 4), on_outcome has already cleared the running
    // mark. In the other order start_update would find it set and drop the connection's trigger.
    if (events & TIME_EVENT_WIFI_CONNECTED) {
        start_update(instance, "wi-fi connected");
    }
}

// On the Wi-Fi service's thread (or at once, on subscribing), with the Wi-Fi state locked.
void on_wifi_state(const void* item, void* context) {
    auto* instance = static_cast<Time*>(context);
    const WifiState state = static_cast<const WifiInfo*>(item)->state;
    // Only a change of state counts; further updates while connected must not each start a
    // synchronisation.
    if (state == instance->last_wifi_state) {
        return;
    }
    instance->last_wifi_state = state;
    if (state == WifiStateConnected) {
        // Only an event is raised, because the running mark belongs to the service thread and the
        // Wi-Fi state is locked here.
        vexo_event_loop_set_custom_event(instance->event_loop, TIME_EVENT_WIFI_CONNECTED);
    }
}

LocalTime local_time(const Time* instance) {
    const DateTimeMs utc = vexo_hal_rtc_get_datetime();
    LocalTime result{};
    result.dt = utc.dt;
    // The offset is looked up with the UTC time, before result.dt is shifted: 12:30 UTC with an
    // offset of one hour gives 13:30. The caller receives the offset along with the time.
    utz_get_current_offset(&instance->settings.timezone, &utc.dt, &result.offset);
    utz_udatetime_add(&result.dt, &result.offset);
    return result;
}

// Saves, puts in force, publishes, then reschedules. A failed save returns before anything
// changes, timer included.
bool set_settings(Time* instance, const TimeSettings* settings) {
    // Stored first: settings that the next start would not find are never put in force.
    if (!time_settings_save(settings)) {
        return false;
    }
    instance->settings = *settings;
    vexo_state_set(instance->state, &instance->settings);
    if (instance->settings.is_enabled) {
        // The old countdown is dropped and a synchronisation starts at once; its outcome arms the
        // timer with the new interval. If one is already running, on_timer does nothing and that
        // one's outcome uses the new settings.
        vexo_event_loop_timer_stop(instance->timer);
        on_timer(instance);
    } else {
        // A synchronisation already running still finishes, but on_outcome then leaves the timer
        // stopped.
        vexo_event_loop_timer_stop(instance->timer);
    }
    return true;
}

void schedule(Time* instance, TimeSchedule* schedule) {
    schedule->status = instance->status;
    schedule->is_time_update_ongoing = instance->is_time_update_ongoing;
    schedule->timer_running = vexo_event_loop_timer_is_running(instance->timer);
    schedule->timer_interval = vexo_event_loop_timer_get_interval(instance->timer);
    schedule->timer_remaining = vexo_event_loop_timer_get_remaining_time(instance->timer);
}

// Answers one request per call on the service thread, which is why the handlers need no lock for
// the settings, the timer or the marks.
void on_message(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* instance = static_cast<Time*>(context);
    TimeMessage message{};
    // No waiting: the loop calls this when a message is there, and finding none is a broken
    // assumption.
    vexo_check(vexo_message_queue_get(instance->message_queue, &message, 0) == VexoStatusOk);
    bool success = true;
    switch (message.type) {
    case TimeMessageTypeGetSettings:
        *message.settings = instance->settings;
        break;
    case TimeMessageTypeSetSettings:
        success = set_settings(instance, message.new_settings);
        break;
    case TimeMessageTypeGetLocalTime:
        *message.local_time = local_time(instance);
        break;
    case TimeMessageTypeGetSchedule:
        schedule(instance, message.schedule);
        break;
    default:
        vexo_crash("Unknown time message");
    }
    if (message.is_success != nullptr) {
        *message.is_success = success;
    }
    // Must stay the last step: once the flag is set the caller may return, and the pointers in the
    // message lead to its storage.
    vexo_event_flag_set(message.lock, kAnswered);
}

// Hands a message to the service thread and blocks until on_message has answered it. Must not be
// called on the service thread itself, which would wait for its own answer forever.
void request(Time* instance, TimeMessage* message) {
    VexoEventFlag* lock = vexo_event_flag_alloc();
    message->lock = lock;
    vexo_check(vexo_message_queue_put(instance->message_queue, message, VexoWaitForever) == VexoStatusOk);
    // The wait also keeps the caller's result and settings alive while the service thread uses
    // them through the message's pointers.
    vexo_event_flag_wait(lock, kAnswered, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
}

} // namespace

Time* time_alloc(void) {
    // The braces zero every field, so no synchronisation is marked as running and last_failure is
    // empty.
    auto* instance = new Time{};
    instance->status = TimeStatusBoot;
    instance->event_loop = vexo_event_loop_alloc();
    instance->message_queue = vexo_message_queue_alloc(TIME_QUEUE_LENGTH, sizeof(TimeMessage));
    instance->timer = vexo_event_loop_timer_alloc(instance->event_loop, on_timer, VexoEventLoopTimerTypeOnce, instance);
    vexo_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);
    time_settings_load(&instance->settings);
    instance->state = vexo_state_alloc(sizeof(TimeSettings));
    vexo_state_set(instance->state, &instance->settings);
    if (instance->settings.is_enabled) {
        // The first synchronisation waits for the boot delay, unless a Wi-Fi connection triggers
        // one earlier.
        vexo_event_loop_timer_start(instance->timer, seconds_to_ms(instance->settings.boot_delay));
    }
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, VexoEventLoopEventIn,
                                            on_message, instance);
    instance->wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    // Comes last because the callback can run at once and needs the event loop.
    instance->wifi_subscription = vexo_state_subscribe(wifi_get_state(instance->wifi), on_wifi_state, instance);
    return instance;
}

void time_run(Time* instance) {
    vexo_event_loop_run(instance->event_loop);
}

void time_free(Time* instance) {
    // A running update thread still uses the instance and reports through its loop.
    vexo_check(!instance->is_time_update_ongoing);
    // First of the teardown, so that no Wi-Fi callback can raise an event on a freed loop.
    vexo_state_unsubscribe(instance->wifi_subscription);
    vexo_record_close(RECORD_WIFI);
    // The timer and the queue subscription belong to the loop and have to go before it.
    vexo_event_loop_timer_free(instance->timer);
    vexo_event_loop_unsubscribe(instance->event_loop, instance->message_queue);
    vexo_event_loop_free(instance->event_loop);
    vexo_message_queue_free(instance->message_queue);
    vexo_state_free(instance->state);
    delete instance;
}

// Goes through the queue like the other requests, as the timer can only be read on the service
// thread.
void time_get_schedule(Time* instance, TimeSchedule* schedule) {
    vexo_check(instance != nullptr && schedule != nullptr);
    TimeMessage message{};
    message.type = TimeMessageTypeGetSchedule;
    message.schedule = schedule;
    request(instance, &message);
}

extern "C" {

int32_t time_srv(void* context) {
    (void)context;
    VEXO_LOG_I(TIME_TAG, "Service starting...");
    Time* instance = time_alloc();
    // Published only once fully built. A request that arrives before time_run waits in the queue
    // until the loop takes it.
    vexo_record_create(RECORD_TIME, instance);
    time_run(instance);
    return 0;
}

void time_get_settings(Time* instance, TimeSettings* settings) {
    vexo_check(instance != nullptr && settings != nullptr);
    TimeMessage message{};
    message.type = TimeMessageTypeGetSettings;
    message.settings = settings;
    request(instance, &message);
}

// Returns once the settings are stored and in force, or false with the old ones unchanged. It does
// not wait for the synchronisation that enabled settings start.
bool time_set_settings(Time* instance, const TimeSettings* settings) {
    vexo_check(instance != nullptr && settings != nullptr);
    bool success = false;
    TimeMessage message{};
    message.type = TimeMessageTypeSetSettings;
    message.new_settings = settings;
    message.is_success = &success;
    request(instance, &message);
    return success;
}

LocalTime time_get_local_time(Time* instance) {
    vexo_check(instance != nullptr);
    LocalTime result{};
    TimeMessage message{};
    message.type = TimeMessageTypeGetLocalTime;
    message.local_time = &result;
    request(instance, &message);
    return result;
}

// Reads the clock directly, without the service thread, so it needs no instance and does not block
// on the queue.
uint64_t time_get_timestamp_ms(void) {
    return vexo_hal_rtc_get_timestamp_ms();
}

// The state stays owned by the instance and is freed in time_free, so subscribers have to be gone
// by then.
VexoState* time_get_settings_state(Time* instance) {
    vexo_check(instance != nullptr);
    return instance->state;
}

} // extern "C"
