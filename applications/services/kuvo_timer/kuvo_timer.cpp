// The timer service: building it, its loop, and how requests reach its thread.

#include "kuvo_timer_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>

namespace {

constexpr const char* kModeNames[] = {"Off", "Simple", "Interval"};

// These are the requests that kuvo_timer_serve_getters may answer ahead of others. Their callers
// block in request_and_wait, so a getter left out of this list would keep its caller waiting until
// the deferred requests are served.
bool is_getter(KuvoTimerApiMessageType type) {
    return type == KuvoTimerApiMessageTypeGetRunInfo || type == KuvoTimerApiMessageTypeGetSnapshot ||
           type == KuvoTimerApiMessageTypeGetProfile || type == KuvoTimerApiMessageTypeGetPreset;
}

// The inbox first (so a switch report handed over at start-up comes before the saved snapshot
// that the service posted to itself), then every request, with the inbox looked at again after
// each since a request may have waited for the timer application meanwhile.
void serve(KuvoTimer* timer) {
    kuvo_timer_inbox_serve(timer);
    KuvoTimerApiMessage message;
    // Taking a request does not block, so one wake-up drains the deferred list and the queue, then
    // returns to the event loop.
    while(kuvo_timer_take_request(timer, &message)) {
        kuvo_timer_handle_request(timer, &message);
        kuvo_timer_inbox_serve(timer);
    }
}

void on_api_queue(VexoEventLoopObject*, void* context) {
    serve(static_cast<KuvoTimer*>(context));
}

// The event value is ignored: a custom event and a queue event both lead to the same full pass, so
// it does not matter which one woke the loop.
void on_custom_event(uint32_t, void* context) {
    serve(static_cast<KuvoTimer*>(context));
}

void on_poll_timer(void* context) {
    kuvo_timer_update(static_cast<KuvoTimer*>(context), kuvo_timer_clock_now_ms());
}

void on_snapshot_timer(void* context) {
    kuvo_timer_snapshot_timer_fired(static_cast<KuvoTimer*>(context));
}

void on_profile_timer(void* context) {
    kuvo_timer_profile_timer_fired(static_cast<KuvoTimer*>(context));
}

void post(KuvoTimer* timer, KuvoTimerApiMessage* message) {
    // With the queue full this blocks without a limit until the service takes something out. Only
    // the service thread empties the queue, so that thread must not post when there may be no
    // room.
    vexo_check(vexo_message_queue_put(timer->api_queue, message, VexoWaitForever) == VexoStatusOk);
}

void request(KuvoTimer* timer, KuvoTimerApiMessage* message) {
    vexo_check(timer != nullptr);
    // A null lock marks a request nobody waits for: the caller goes on once it is queued, before
    // its handler has run.
    message->lock = nullptr;
    post(timer, message);
}

// The answer is written through a pointer into the caller's own storage, so the caller has to stay
// here until the handler is done. Calling this on the service thread would wait forever, as that
// thread is the one that answers.
void request_and_wait(KuvoTimer* timer, KuvoTimerApiMessage* message) {
    vexo_check(timer != nullptr);
    // Each call has its own flag, so callers waiting at the same time cannot wake each other. It
    // is freed only after the wait has ended.
    message->lock = vexo_event_flag_alloc();
    post(timer, message);
    vexo_event_flag_wait(message->lock, KUVO_TIMER_API_LOCK_DONE, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message->lock);
}

} // namespace

KuvoTimer* kuvo_timer_alloc(void) {
    auto* timer = new KuvoTimer{};
    timer->event_loop = vexo_event_loop_alloc();
    timer->poll_timer = vexo_event_loop_timer_alloc(timer->event_loop, on_poll_timer, VexoEventLoopTimerTypePeriodic, timer);
    timer->snapshot_timer = vexo_event_loop_timer_alloc(timer->event_loop, on_snapshot_timer, VexoEventLoopTimerTypeOnce, timer);
    timer->profile_timer = vexo_event_loop_timer_alloc(timer->event_loop, on_profile_timer, VexoEventLoopTimerTypeOnce, timer);
    timer->api_queue = vexo_message_queue_alloc(KUVO_TIMER_API_QUEUE_SIZE, sizeof(KuvoTimerApiMessage));
    timer->event_pubsub = vexo_pubsub_alloc();
    timer->deferred = new std::deque<KuvoTimerApiMessage>();
    kuvo_timer_inbox_init(timer);
    vexo_event_loop_set_custom_event_callback(timer->event_loop, on_custom_event, timer);
    timer->mqtt = static_cast<Mqtt*>(vexo_record_open(RECORD_MQTT));
    vexo_event_loop_subscribe_message_queue(timer->event_loop, timer->api_queue, VexoEventLoopEventIn, on_api_queue, timer);
    kuvo_timer_mqtt_init(timer);
    kuvo_timer_smart_home_init(timer);
    kuvo_timer_status_lights_init(timer);
    // Settings for every profile slot are loaded before the restore request is queued, so they are
    // in place when its handler runs.
    for(int slot = 0; slot < KuvoTimerProfileIdMax; slot++) {
        kuvo_timer_settings_load(&timer->settings[slot], static_cast<KuvoTimerProfileId>(slot));
    }
    kuvo_timer_saved_state_load(&timer->saved_state);
    // The saved snapshot goes through the queue like any other request and is applied only once
    // the event loop runs. The braces leave the lock null, so nobody is signalled.
    KuvoTimerApiMessage restore{};
    restore.type = KuvoTimerApiMessageTypeSetSnapshot;
    restore.data.set_snapshot.snapshot = timer->saved_state.snapshot;
    post(timer, &restore);
    // Published last, so whoever opens the record finds a fully built timer, and their requests
    // queue up behind the saved snapshot.
    vexo_record_create(RECORD_KUVO_TIMER, timer);
    return timer;
}

void kuvo_timer_free(KuvoTimer* timer) {
    // Retried every millisecond until the record is gone; nothing below may be released while
    // others can still reach the timer through it.
    while(!vexo_record_destroy(RECORD_KUVO_TIMER)) {
        vexo_delay_ms(1);
    }
    // Subscriptions end before the records are closed and the timer is freed, so that no callback
    // is left pointing at a deleted timer.
    vexo_state_unsubscribe(timer->matter_subscription);
    vexo_pubsub_unsubscribe(timer->event_pubsub, timer->smart_home_subscription);
    vexo_pubsub_unsubscribe(timer->event_pubsub, timer->status_lights_subscription);
    vexo_record_close(RECORD_MATTER);
    vexo_record_close(RECORD_STATUS_LIGHTS);
    vexo_record_close(RECORD_MQTT);
    kuvo_timer_inbox_free(timer);
    vexo_event_loop_timer_free(timer->poll_timer);
    vexo_event_loop_timer_free(timer->snapshot_timer);
    vexo_event_loop_timer_free(timer->profile_timer);
    // The queue is detached from the loop before either is freed, and the loop itself goes after
    // its timers.
    vexo_event_loop_unsubscribe(timer->event_loop, timer->api_queue);
    vexo_message_queue_free(timer->api_queue);
    vexo_event_loop_free(timer->event_loop);
    // Channels live as long as the system; this one stays behind with no subscriber of ours.
    delete timer->deferred;
    delete timer;
}

int32_t kuvo_timer_srv(void* context) {
    (void)context;
    KuvoTimer* timer = kuvo_timer_alloc();
    for(;;) {
        // If the loop ever returns it is entered again with the same timer; this thread never
        // frees the service.
        vexo_event_loop_run(timer->event_loop);
    }
}

bool kuvo_timer_take_request(KuvoTimer* timer, KuvoTimerApiMessage* message) {
    // Deferred requests were taken from the queue earlier, so they go first to keep their order.
    // With Start and Stop deferred and Skip still queued, the calls yield Start, Stop, Skip.
    if(!timer->deferred->empty()) {
        *message = timer->deferred->front();
        timer->deferred->pop_front();
        return true;
    }
    return vexo_message_queue_get(timer->api_queue, message, 0) == VexoStatusOk;
}

void kuvo_timer_handle_request(KuvoTimer* timer, KuvoTimerApiMessage* message) {
    // The type indexes the handler table below, so a value outside the enum has to stop here. The
    // table's order must match the enum.
    if(message->type >= KuvoTimerApiMessageTypeMax) {
        vexo_crash("Invalid KuvoTimerApiMessageType value");
    }
    kuvo_timer_api_message_handlers[message->type](timer, &message->data);
    if(message->lock != nullptr) {
        // Set only after the handler has filled in the answer. From here on the waiting caller may
        // free the flag, so it must not be touched again.
        vexo_event_flag_set(message->lock, KUVO_TIMER_API_LOCK_DONE);
    }
}

void kuvo_timer_serve_getters(KuvoTimer* timer, uint32_t timeout_ms) {
    // With the list full the queue is left alone: callers then wait for room, as they would for a
    // busy service, rather than the list growing for as long as the application keeps us waiting.
    if(timer->deferred->size() >= KUVO_TIMER_DEFERRED_MAX) {
        // The delay keeps the call as long as an empty wait would be, so a caller that loops on it
        // does not spin.
        vexo_delay_ms(timeout_ms);
        return;
    }
    KuvoTimerApiMessage message;
    // Only the first get may wait; later ones use 0 and take just what is already there. With a
    // timeout of 50 and a request arriving after 10, the call ends at about 10 rather than waiting
    // again.
    VexoWait wait = timeout_ms;
    // Room is checked before each take, because a request removed from the queue must either be
    // answered or fit in the list.
    while(timer->deferred->size() < KUVO_TIMER_DEFERRED_MAX &&
          vexo_message_queue_get(timer->api_queue, &message, wait) == VexoStatusOk) {
        if(is_getter(message.type)) {
            kuvo_timer_handle_request(timer, &message);
        } else {
            // Everything else waits for kuvo_timer_take_request, in arrival order. A getter can
            // therefore be answered before a change that was queued ahead of it, and then reports
            // the state before that change.
            timer->deferred->push_back(message);
        }
        wait = 0;
    }
}

extern "C" {

void kuvo_timer_start(KuvoTimer* timer, KuvoTimerProfileId profile_id) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeStart;
    message.data.start.profile_id = profile_id;
    request(timer, &message);
}

void kuvo_timer_stop(KuvoTimer* timer) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeStop;
    request(timer, &message);
}

void kuvo_timer_add_time(KuvoTimer* timer, int32_t time_minutes) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeAddTime;
    // The amount is signed and passed on as it is, so a negative number reaches the handler too.
    message.data.add_time.time_minutes = time_minutes;
    request(timer, &message);
}

void kuvo_timer_toggle(KuvoTimer* timer) {
    KuvoTimerApiMessage message{};
    // No state is read here, so the request carries nothing about whether the timer was running at
    // the time of the call.
    message.type = KuvoTimerApiMessageTypeToggle;
    request(timer, &message);
}

void kuvo_timer_skip(KuvoTimer* timer) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSkip;
    request(timer, &message);
}

void kuvo_timer_finalize(KuvoTimer* timer) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeFinalize;
    request(timer, &message);
}

void kuvo_timer_get_run_info(KuvoTimer* timer, KuvoTimerRunInfo* info) {
    vexo_check(info != nullptr);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetRunInfo;
    // Only the pointer is sent; the service thread writes to it while this call waits, so it must
    // stay valid until the call returns.
    message.data.get_run_info.run_info = info;
    request_and_wait(timer, &message);
}

void kuvo_timer_get_snapshot(KuvoTimer* timer, KuvoTimerSnapshot* snapshot) {
    vexo_check(snapshot != nullptr);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetSnapshot;
    message.data.get_snapshot.snapshot = snapshot;
    request_and_wait(timer, &message);
}

void kuvo_timer_set_snapshot(KuvoTimer* timer, const KuvoTimerSnapshot* snapshot) {
    vexo_check(snapshot != nullptr);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetSnapshot;
    // The whole snapshot is copied into the message, so the caller may change or drop its own as
    // soon as this returns.
    message.data.set_snapshot.snapshot = *snapshot;
    request(timer, &message);
}

void kuvo_timer_get_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id, KuvoTimerProfile* profile) {
    // Checked on the caller's thread, so a bad argument stops the caller that made the mistake and
    // not the service later on.
    vexo_check(profile != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetProfile;
    message.data.get_profile.profile_id = profile_id;
    message.data.get_profile.profile = profile;
    request_and_wait(timer, &message);
}

void kuvo_timer_set_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id, const KuvoTimerProfile* profile) {
    vexo_check(profile != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetProfile;
    message.data.set_profile.profile_id = profile_id;
    message.data.set_profile.profile = *profile;
    request(timer, &message);
}

void kuvo_timer_get_preset(KuvoTimer* timer, KuvoTimerProfileId profile_id, KuvoTimerPreset* preset) {
    vexo_check(preset != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetPreset;
    message.data.get_preset.profile_id = profile_id;
    message.data.get_preset.preset = preset;
    request_and_wait(timer, &message);
}

void kuvo_timer_set_preset(KuvoTimer* timer, KuvoTimerProfileId profile_id, const KuvoTimerPreset* preset) {
    vexo_check(preset != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetPreset;
    message.data.set_preset.profile_id = profile_id;
    message.data.set_preset.preset = *preset;
    request(timer, &message);
}

void kuvo_timer_handle_matter(KuvoTimer* timer, MatterSwitchState switch_state) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeHandleMatter;
    message.data.handle_matter.switch_state = switch_state;
    request(timer, &message);
}

VexoPubSub* kuvo_timer_get_pubsub(KuvoTimer* timer) {
    vexo_check(timer != nullptr);
    // The channel is created once in kuvo_timer_alloc and is not freed with the timer, so no
    // request to the service thread is needed.
    return timer->event_pubsub;
}

const char* const* kuvo_timer_get_mode_names(KuvoTimer* timer) {
    vexo_check(timer != nullptr);
    // A static table in which a name's position is its mode number; callers must not free it.
    return kModeNames;
}

bool kuvo_timer_is_running(const KuvoTimer* timer) {
    vexo_check(timer != nullptr);
    // Read directly, without the queue, so requests still waiting do not show: just after
    // kuvo_timer_start returns this may still be false.
    return timer->is_timer_running;
}

} // extern "C"
