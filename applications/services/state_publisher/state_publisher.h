#pragma once

/*
 * The state publisher ("StatePublisherSrv", record "state_publisher") streams the device's state
 * changes to its transports: WebSocket clients, Bluetooth LE subscribers and the MQTT state
 * stream. Each change is one update (`ZUN_State_StateUpdate`, the generated type of the device
 * state's protobuf schema); the publisher keeps, per transport, the latest unsent value of every
 * kind and the input events in arrival order, and sends them as one encoded `ZUN.State.State`
 * message through the transport's rate limiter (rate_limiter.h). When a transport got nothing
 * within a window, a heartbeat about every second sends it the time alone.
 *
 * Each transport belongs to one class, and a class is one bit of a stream-flag word, so one
 * update can name every class that should get it. The publisher follows the services' changes
 * itself and drives the front display's screen streamer (screen_streamer.h): a class gets frames
 * while it has a transport, at the shortest frame interval its transports asked for.
 *
 * Threads. Everything is stored, encoded and sent on "StatePublisherSrv"; transport callbacks run
 * there, with the transport table's (recursive) lock held, so a callback must not wait for a
 * thread that may be waiting for that lock. The functions below may be called from any thread;
 * those that change transports take the same lock, which a callback holds only briefly, and none
 * of them waits for the publisher's thread. Scheduling from another thread waits for room in the
 * publisher's queue as long as it takes. Misuse (a NULL publisher, a handle out of range) stops the
 * system.
 */

#include <rate_limiter.h>
#include <state.pb.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATE_PUBLISHER "state_publisher"

typedef enum {
    StatePublisherTransportClassWebSocket = 0,
    StatePublisherTransportClassBLE = 1,
    StatePublisherTransportClassMQTT = 2,
    StatePublisherTransportClassMax = 3,
} StatePublisherTransportClass;

/* One bit per transport class: class c has the flag 1 << c. */
typedef enum {
    StreamFlagWebSocket = 1 << StatePublisherTransportClassWebSocket,
    StreamFlagBLE = 1 << StatePublisherTransportClassBLE,
    StreamFlagMQTT = 1 << StatePublisherTransportClassMQTT,
    StreamFlagAll = StreamFlagWebSocket | StreamFlagBLE | StreamFlagMQTT,
} StreamFlag;

/** The index of a transport's slot, 0 to STATE_PUBLISHER_MAX_TRANSPORTS - 1. */
typedef int32_t StatePublisherTransportHandle;
#define STATE_PUBLISHER_NO_TRANSPORT ((StatePublisherTransportHandle)-1)
#define STATE_PUBLISHER_MAX_TRANSPORTS 16

/** An encoded message: immutable bytes with an atomic reference count, freed with the last
 * reference. Any thread. */
typedef struct SharedByteArray SharedByteArray;

/** One more reference; returns `array`. */
SharedByteArray* shared_byte_array_ref(SharedByteArray* array);
/** One reference less (NULL: nothing). */
void shared_byte_array_unref(SharedByteArray* array);
const uint8_t* shared_byte_array_get_data(const SharedByteArray* array);
size_t shared_byte_array_get_size(const SharedByteArray* array);

/** One encoded `ZUN.State.State` for the transport. The publisher keeps its own reference until
 * the callback returns; a callback that keeps the message takes a reference of its own. */
typedef void (*StatePublisherPublishCb)(SharedByteArray* message, void* context);

typedef struct StatePublisher StatePublisher;

/** Thread entry of "StatePublisherSrv": allocates the publisher, follows the services, publishes
 * the record and serves for ever. */
int32_t state_publisher_srv(void* context);

/** Takes the first free slot for a transport of `transport_class` that wants screen frames every
 * `frame_interval_ms` and at most `limit` messages; it gets nothing that was stored before. Its
 * class then gets frames. No free slot stops the system (callers keep to their own limits). */
StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
    StatePublisherTransportClass transport_class, uint32_t frame_interval_ms, RateLimiterLimit limit,
    StatePublisherPublishCb callback, void* context);

/** Frees the slot: once this returns the callback is not running and is never called again. */
void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle);

/** Replaces the transport's limit; its current window and count stay. */
void state_publisher_set_rate_limit(
    StatePublisher* publisher, StatePublisherTransportHandle handle, RateLimiterLimit limit);

/** Pauses or resumes the transport. A paused transport keeps collecting the latest values and the
 * input events; when it resumes they go out at once, in one message. */
void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused);

/** Hands `update` (allocated with malloc, its own heap data included; ownership passes) to the
 * transports of the classes in `flags`; NULL sends a heartbeat. */
void state_publisher_schedule_state_update(StatePublisher* publisher, ZUN_State_StateUpdate* update, uint8_t flags);

/** Frees the heap data that `update` owns (a frame's data, a timer's JSON text), not the update. */
void state_publisher_free_state_update(ZUN_State_StateUpdate* update);

/** A `ZUN.State.State` with the current time, no updates and the error into a new array (`*out`,
 * one reference for the caller). On failure logs "cannot encode", sets `*out` to NULL and returns
 * false. Any thread. */
bool state_publisher_serialize_error_message(SharedByteArray** out, ZUN_Error_Severity severity, ZUN_Error_Cause cause);

#ifdef __cplusplus
}
#endif
