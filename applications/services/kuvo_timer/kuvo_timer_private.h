#pragma once

// The timer service's record, its request messages and the steps its files share. Everything in
// the record belongs to the service's thread, except the inbox (its own lock).

#include "kuvo_timer.h"

#include <desktop.h>
#include <mqtt.h>
#include <status_lights.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <core/state.h>

#include <deque>

#define KUVO_TIMER_TAG "KuvoTimer"

#define KUVO_TIMER_POLL_TICKS 33u
#define KUVO_TIMER_THROTTLE_MS 250u
#define KUVO_TIMER_API_QUEUE_SIZE 4u
/** Requests set aside while the service waits for the timer application. */
#define KUVO_TIMER_DEFERRED_MAX 32u

/** Custom event bit of the service's loop: the inbox holds something. */
#define KUVO_TIMER_EVENT_INBOX 1u

typedef uint8_t KuvoTimerApiMessageType;
enum {
    KuvoTimerApiMessageTypeStart = 0,
    KuvoTimerApiMessageTypeStop = 1,
    KuvoTimerApiMessageTypeAddTime = 2,
    KuvoTimerApiMessageTypeToggle = 3,
    KuvoTimerApiMessageTypeSkip = 4,
    KuvoTimerApiMessageTypeFinalize = 5,
    KuvoTimerApiMessageTypeGetRunInfo = 6,
    KuvoTimerApiMessageTypeGetSnapshot = 7,
    KuvoTimerApiMessageTypeSetSnapshot = 8,
    KuvoTimerApiMessageTypeGetProfile = 9,
    KuvoTimerApiMessageTypeSetProfile = 10,
    KuvoTimerApiMessageTypeGetPreset = 11,
    KuvoTimerApiMessageTypeSetPreset = 12,
    KuvoTimerApiMessageTypeHandleMatter = 13,
    KuvoTimerApiMessageTypeMax = 14,
};

typedef union {
    struct {
        KuvoTimerProfileId profile_id;
    } start;
    struct {
        int32_t time_minutes;
    } add_time;
    struct {
        KuvoTimerRunInfo* run_info;
    } get_run_info;
    struct {
        KuvoTimerSnapshot* snapshot;
    } get_snapshot;
    struct {
        KuvoTimerSnapshot snapshot;
    } set_snapshot;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerProfile* profile;
    } get_profile;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerProfile profile;
    } set_profile;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerPreset* preset;
    } get_preset;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerPreset preset;
    } set_preset;
    struct {
        MatterSwitchState switch_state;
    } handle_matter;
} KuvoTimerApiMessageData;

typedef struct {
    KuvoTimerApiMessageType type;
    KuvoTimerApiMessageData data;
    /** Set by the service once handled; NULL for a request nobody waits for. */
    VexoApiLock lock;
} KuvoTimerApiMessage;

/** The completion bit of a waiting request's lock. */
#define KUVO_TIMER_API_LOCK_DONE 1u

typedef enum {
    KuvoTimerSetProfileResultRejectedInvalid = 0,
    KuvoTimerSetProfileResultRejectedOutdated = 1,
    KuvoTimerSetProfileResultRejectedOwn = 2,
    KuvoTimerSetProfileResultAccepted = 3,
    KuvoTimerSetProfileResultMax = 4,
} KuvoTimerSetProfileResult;

typedef void (*KuvoTimerApiMessageHandler)(KuvoTimer* timer, KuvoTimerApiMessageData* data);
extern const KuvoTimerApiMessageHandler kuvo_timer_api_message_handlers[KuvoTimerApiMessageTypeMax];

/** What the MQTT and Matter threads hand over without waiting for the service (which may itself
 * be waiting for them): the newest of each kind, taken by the service's loop. */
typedef struct {
    VexoMutex* mutex;
    bool has_switch_state;
    MatterSwitchState switch_state;
    bool has_snapshot;
    KuvoTimerSnapshot snapshot;
    bool has_profile[KuvoTimerProfileIdMax];
    KuvoTimerProfile profile[KuvoTimerProfileIdMax];
} KuvoTimerInbox;

struct KuvoTimer {
    VexoEventLoop* event_loop;
    VexoEventLoopTimer* poll_timer;
    VexoEventLoopTimer* snapshot_timer;
    VexoEventLoopTimer* profile_timer;
    VexoMessageQueue* api_queue;
    VexoPubSub* event_pubsub;
    Mqtt* mqtt;
    Matter* matter;
    MatterSwitchState matter_switch_state;
    StatusLights* status_lights;
    KuvoTimerSnapshot last_known_snapshot;
    KuvoTimerSettings settings[KuvoTimerProfileIdMax];
    KuvoTimerSavedState saved_state;
    KuvoTimerState state;
    KuvoAppConfig app_config;
    KuvoTimerConfig timer_config;
    int64_t prev_tick_timestamp_ms;
    uint32_t current_interval_index;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    char card_id[KUVO_TIMER_CARD_ID_SIZE];
    uint32_t snapshot_update_count;
    uint32_t profile_update_count[KuvoTimerProfileIdMax];
    bool is_timer_running;
    bool is_demo_mode_enabled;

    KuvoTimerInbox inbox;
    /** Requests taken from the queue while waiting for the timer application, in their order. */
    std::deque<KuvoTimerApiMessage>* deferred;
    VexoStateSub* matter_subscription;
    VexoPubSubSubscription* smart_home_subscription;
    VexoPubSubSubscription* status_lights_subscription;
    /** Contexts of the two profile topics' subscriptions. */
    void* profile_topics[KuvoTimerProfileIdMax];
};

/* ---- Service (kuvo_timer.cpp) ---------------------------------------------------------------- */

KuvoTimer* kuvo_timer_alloc(void);
/** Takes back what kuvo_timer_alloc built, on the service's thread once its loop has stopped and
 * nobody holds its record. The service never ends on the device; tests build one per case. */
void kuvo_timer_free(KuvoTimer* timer);
/** Takes the next request: one set aside while waiting for the application first, then the
 * queue's; false when none is left. */
bool kuvo_timer_take_request(KuvoTimer* timer, KuvoTimerApiMessage* message);
/** Runs the request's handler and releases its waiting caller. */
void kuvo_timer_handle_request(KuvoTimer* timer, KuvoTimerApiMessage* message);
/** Waits up to `timeout_ms` for the next request while the service itself waits for something
 * else: a getter is answered at once, anything else is set aside for afterwards. */
void kuvo_timer_serve_getters(KuvoTimer* timer, uint32_t timeout_ms);

/* ---- Counting and phases (kuvo_timer_phases.cpp) ---------------------------------------------- */

/** UTC milliseconds of the real-time clock; the one seam through which the service reads time. */
int64_t kuvo_timer_clock_now_ms(void);

void kuvo_timer_publish(KuvoTimer* timer, const KuvoTimerEvent* event);
void kuvo_timer_publish_tick(KuvoTimer* timer);
void kuvo_timer_publish_mode_changed(KuvoTimer* timer);
void kuvo_timer_publish_state_changed(KuvoTimer* timer);
void kuvo_timer_publish_interval_ended(KuvoTimer* timer, bool is_forced);
void kuvo_timer_publish_paused(KuvoTimer* timer);
/** ModeChanged, Tick, StateChanged, Paused. */
void kuvo_timer_notify_initial_state(KuvoTimer* timer);

void kuvo_timer_start_timer(KuvoTimer* timer);
void kuvo_timer_stop_timer(KuvoTimer* timer);
void kuvo_timer_next_state(KuvoTimer* timer, bool is_forced);
/** Counts every whole second up to `now`; the poll timer calls it. */
void kuvo_timer_update(KuvoTimer* timer, int64_t now);
/** Copies the slot's profile into the running timer. */
void kuvo_timer_apply_profile_settings(KuvoTimer* timer, KuvoTimerProfileId profile_id);
/** The Start request's logic: a fresh start from Idle with the running configuration already in
 * place, or a resume. */
void kuvo_timer_start_or_resume(KuvoTimer* timer);
/** The Stop request's logic. */
void kuvo_timer_stop_internal(KuvoTimer* timer);
void kuvo_timer_toggle_internal(KuvoTimer* timer);
void kuvo_timer_skip_internal(KuvoTimer* timer);
const char* kuvo_timer_state_name(KuvoTimerState state);

/* ---- Snapshots (kuvo_timer_snapshots.cpp) ------------------------------------------------------ */

void kuvo_timer_capture_snapshot(KuvoTimer* timer);
void kuvo_timer_schedule_publish_last_known_snapshot(KuvoTimer* timer);
void kuvo_timer_snapshot_timer_fired(KuvoTimer* timer);
void kuvo_timer_apply_snapshot(KuvoTimer* timer, const KuvoTimerSnapshot* snapshot);
/** Capture, then publish (the common end of a handler). */
void kuvo_timer_capture_and_publish(KuvoTimer* timer);

/* ---- Profiles (kuvo_timer_profiles.cpp) -------------------------------------------------------- */

KuvoTimerSetProfileResult kuvo_timer_set_profile_internal(KuvoTimer* timer, KuvoTimerProfileId profile_id,
                                                          const KuvoTimerProfile* profile);
void kuvo_timer_set_preset_internal(KuvoTimer* timer, KuvoTimerProfileId profile_id, const KuvoTimerPreset* preset);
void kuvo_timer_schedule_publish_profile(KuvoTimer* timer, KuvoTimerProfileId profile_id);
void kuvo_timer_profile_timer_fired(KuvoTimer* timer);

/* ---- MQTT and the inbox (kuvo_timer_inbox.cpp) ------------------------------------------------ */

void kuvo_timer_inbox_init(KuvoTimer* timer);
/** Frees the inbox and the topics' contexts; the MQTT client must no longer call them. */
void kuvo_timer_inbox_free(KuvoTimer* timer);
/** Subscribes the three timer topics. */
void kuvo_timer_mqtt_init(KuvoTimer* timer);
/** Hands the newest switch report over to the service's loop; any thread, never waits. */
void kuvo_timer_inbox_put_switch_state(KuvoTimer* timer, MatterSwitchState state);
/** Handles what the inbox holds: the switch report, then the snapshot, then the profiles. */
void kuvo_timer_inbox_serve(KuvoTimer* timer);

/* ---- Smart home and status lights (kuvo_timer_smart_home.cpp, kuvo_timer_status_lights.cpp) --- */

void kuvo_timer_smart_home_init(KuvoTimer* timer);
void kuvo_timer_smart_home_handle_switch_state(KuvoTimer* timer, MatterSwitchState switch_state);
void kuvo_timer_status_lights_init(KuvoTimer* timer);

/* ---- The timer application (kuvo_timer_app.cpp) ------------------------------------------------ */

/** Shows the timer in the timer application, starting it through the desktop when none runs;
 * answers getters while it waits. */
void kuvo_timer_start_app(KuvoTimer* timer, const KuvoAppConfig* config);
/** Asks a running timer application to leave the timer; answers getters while it waits. */
void kuvo_timer_exit_app(KuvoTimer* timer);
