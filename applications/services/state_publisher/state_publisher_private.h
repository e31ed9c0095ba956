#pragma once

// The publisher's record, its transports and the pieces its files share with its tests and
// benchmarks: the publisher on a thread of the caller's, the updates built from the services'
// values, and the encoder.

#include "state_publisher.h"

#include "screen_streamer.h"

#include <audio.h>
#include <ble.h>
#include <brightness_control.h>
#include <gui.h>
#include <input.h>
#include <kuvo_timer.h>
#include <matter.h>
#include <power.h>
#include <time_service.h>
#include <updater.h>
#include <wifi.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#define STATE_PUBLISHER_TAG "StPubSrv"

// Kinds of update are the tags of the StateUpdate oneof, 1 to this.
constexpr uint32_t kStateUpdateKindMax = ZUN_State_StateUpdate_auto_update_state_tag;
// Input events queued for one transport; the next one empties the queue.
constexpr uint32_t kSequentialUpdatesMax = 128;
constexpr uint32_t kHeartbeatPeriodMs = 991;

// One update shared by the transports that still have to send it.
struct SharedUpdate {
    std::atomic<uint32_t> refs;
    ZUN_State_StateUpdate* update;
};

// Takes ownership of `update`; one reference.
SharedUpdate* shared_update_alloc(ZUN_State_StateUpdate* update);
SharedUpdate* shared_update_ref(SharedUpdate* shared);
// The last reference frees the update with its heap data.
void shared_update_unref(SharedUpdate* shared);

// A transport's input events, oldest first.
struct UpdateList {
    SharedUpdate** items;
    uint32_t count;
    uint32_t capacity;
};

struct StatePublisherTransport {
    bool valid;
    uint8_t flags;
    uint32_t frame_interval_ms;
    RateLimiter limiter;
    UpdateList seq_updates;
    // The latest unsent value of each kind, by kind (index 0 unused).
    SharedUpdate* state_updates[kStateUpdateKindMax + 1];
    StatePublisherPublishCb cb;
    void* cb_context;
    StatePublisher* publisher;
};

// What reaches the publisher's thread. Updates travel through the queue, since they carry their
// data; every other kind only says "something changed, read it", so it is a custom event bit of
// the loop (1 << type): those coalesce and never make the sender wait, which matters for the
// services whose values the publisher then reads with a call that waits for them.
enum StatePublisherMessageType : uint8_t {
    MessageTypePublishUpdate = 0,
    MessageTypeTransportResumed = 1,
    MessageTypePowerEvent = 2,
    MessageTypeAudioEvent = 3,
    MessageTypeMatterEvent = 4,
    MessageTypeUpdaterCheckEvent = 5,
    MessageTypeKuvoTimer = 6,
    MessageTypeAutoupdateEvent = 7,
    MessageTypeBle = 8,
    MessageTypeMax = 9,
};

struct StatePublisherMessage {
    StatePublisherMessageType type;
    struct {
        // NULL: a heartbeat.
        ZUN_State_StateUpdate* data;
        uint8_t stream_flags;
    } update;
};

// The services the publisher follows, one bit each.
enum StatePublisherSource : uint32_t {
    StatePublisherSourceBrightness = 1u << 0,
    StatePublisherSourcePower = 1u << 1,
    StatePublisherSourceTime = 1u << 2,
    StatePublisherSourceAudio = 1u << 3,
    StatePublisherSourceDeviceName = 1u << 4,
    StatePublisherSourceWifi = 1u << 5,
    StatePublisherSourceMatter = 1u << 6,
    StatePublisherSourceUpdater = 1u << 7,
    StatePublisherSourceInput = 1u << 8,
    StatePublisherSourceKuvoTimer = 1u << 9,
    StatePublisherSourceBle = 1u << 10,
    StatePublisherSourceAll = (1u << 11) - 1,
};

struct StatePublisherOptions {
    // The GUI whose front display is streamed; NULL opens the record "gui".
    Gui* gui = nullptr;
    // Subscribes to the services (on the publisher's thread, before the record exists), and reads
    // one when it signalled a change. The firmware's are state_publisher_subscribe and
    // state_publisher_handle_event; without them the publisher follows nothing and only sends
    // what is scheduled.
    void (*subscribe)(StatePublisher* publisher) = nullptr;
    void (*handle_event)(StatePublisher* publisher, StatePublisherMessageType type) = nullptr;
    uint32_t sources = StatePublisherSourceAll;
    uint32_t heartbeat_ms = kHeartbeatPeriodMs;
};

struct StatePublisher {
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    VexoThreadId main_thread_id;
    ScreenStreamer* screen_streamer_front;
    VexoEventLoopTimer* heartbeat_timer;
    VexoEventLoopTimer* rate_limiter_timer;
    uint32_t heartbeat_ms;
    uint32_t sources;
    void (*handle_event)(StatePublisher* publisher, StatePublisherMessageType type);

    // The services read on the publisher's thread (NULL for those not followed).
    Gui* gui;
    bool gui_opened;
    Power* power;
    Audio* audio;
    Matter* matter;
    Updater* updater;
    KuvoTimer* kuvo_timer;
    Ble* ble;
    // The latest check state, written by its subscriber, read by the handler.
    std::atomic<UpdaterCheckState> check_state;

    VexoMutex* transports_mutex;
    StatePublisherTransport transports[STATE_PUBLISHER_MAX_TRANSPORTS];
    // The last value of each kind of state sent to every class, under the transports mutex: a
    // transport added later starts from it, since the services report changes only.
    SharedUpdate* latest[kStateUpdateKindMax + 1];

    // The kernel tick made 64 bits long (publisher's thread only).
    uint32_t last_tick;
    uint64_t tick_high;
};

// Runs on the calling thread, which then runs the loop (state_publisher_run): the loop, queue,
// timers, the front screen streamer (started), the followed services and the record.
StatePublisher* state_publisher_alloc(const StatePublisherOptions& options);
// Runs the loop until it is stopped (vexo_event_loop_stop on `event_loop`).
void state_publisher_run(StatePublisher* publisher);
// On the publisher's thread once the loop has stopped: stops the streamer, drops what is queued
// and every transport, destroys the record. Nobody may call the publisher after this began.
void state_publisher_free(StatePublisher* publisher);

// Store, send and the timers (state_publisher_send.cpp), on the publisher's thread.
void state_publisher_store_and_send(StatePublisher* publisher, ZUN_State_StateUpdate* update, uint8_t flags);
// Sends to every transport of the classes in `flags` what it holds, as its limiter allows; then
// arms the limiter timer for the earliest transport that still holds something.
void state_publisher_send_out(StatePublisher* publisher, uint8_t flags, bool heartbeat);
void state_publisher_release_transport_updates(StatePublisherTransport* transport);
// Milliseconds on the kernel's monotonic tick, for limiter windows and waits.
time_t state_publisher_now_ms(StatePublisher* publisher);

// The services (state_publisher_sources.cpp, a library of its own, the firmware's): subscribing,
// and reading them on the publisher's thread when one signalled a change.
void state_publisher_subscribe(StatePublisher* publisher);
void state_publisher_handle_event(StatePublisher* publisher, StatePublisherMessageType type);

// ---- Updates built from the services' values (state_publisher_updates.cpp) -------------------
// Each returns a heap update with its own heap data, or NULL when the value gives none.

ZUN_State_StateUpdate* state_update_alloc(pb_size_t kind);
ZUN_State_StateUpdate* state_update_from_brightness(const BrightnessControlState* state);
ZUN_State_StateUpdate* state_update_from_power(const PowerInfo* info);
// `rtc_now`: the clock's UTC time, at which the zone's abbreviation is looked up.
ZUN_State_StateUpdate* state_update_from_time_settings(const TimeSettings* settings, const DateTime* rtc_now);
ZUN_State_StateUpdate* state_update_from_audio_volume(float volume);
ZUN_State_StateUpdate* state_update_from_device_name(const char* name);
ZUN_State_StateUpdate* state_update_from_wifi(const WifiInfo* info);
ZUN_State_StateUpdate* state_update_from_matter(const MatterCommissionedFabrics* fabrics);
ZUN_State_StateUpdate* state_update_from_updater_state(const UpdaterUpdateState* state);
// `version`: the found version, used when the result is Available.
ZUN_State_StateUpdate* state_update_from_check_state(const UpdaterCheckState* state, const char* version);
ZUN_State_StateUpdate* state_update_from_updater_settings(const UpdaterSettingsV1* settings);
// NULL for the events the stream leaves out.
ZUN_State_StateUpdate* state_update_from_input(const InputEvent* event);
// `json`: `length` bytes of the snapshot's text.
ZUN_State_StateUpdate* state_update_from_timer_json(const char* json, size_t length);
ZUN_State_StateUpdate* state_update_from_ble(const BleState* state);
ZUN_State_StateUpdate* state_update_from_frame(const ScreenStreamerFrame* frame);

// ---- Encoding (state_publisher_encode.cpp) ---------------------------------------------------

// One `ZUN.State.State`: `timestamp`, the updates in the given order and the error when not NULL,
// sized first, then encoded into an array of exactly that size. NULL when encoding fails.
SharedByteArray* state_publisher_encode_state(
    uint64_t timestamp, SharedUpdate* const* updates, size_t count, const ZUN_Error_Error* error);
