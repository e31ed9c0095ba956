#pragma once

/*
 * Publish/subscribe channels: a message published on a channel is handed to every subscriber,
 * synchronously, on the publishing thread, newest subscriber first.
 *
 * Delivery happens while the channel's mutex is held, and that mutex is not recursive: a
 * subscriber must not publish on the same channel, nor subscribe or unsubscribe on it, from its
 * callback (the thread would wait on itself for ever). Callbacks should be short and hand real
 * work to their own thread (a message queue, an event flag, a custom event bit of its loop).
 *
 * The message is passed through unchanged and stays owned by the publisher; a subscriber that
 * needs it later copies it. Channels live as long as the system: there is no free. Thread
 * context only.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoPubSub VexoPubSub;
/** A subscription; its address is the handle returned by vexo_pubsub_subscribe. */
typedef struct VexoPubSubSubscription VexoPubSubSubscription;

/** Receives each published message; runs on the publisher's thread with the channel locked. */
typedef void (*VexoPubSubCallback)(const void* message, void* context);

/** An empty channel. */
VexoPubSub* vexo_pubsub_alloc(void);

/** Adds a subscriber in front of the others; waits for the channel's mutex. Crash for a NULL
 * channel or callback. The handle is valid until vexo_pubsub_unsubscribe. */
VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback,
                                              void* context);

/** Removes and frees a subscription; waits for the channel's mutex, so once it returns its
 * callback is not running and never runs again. Crash for NULL arguments or a handle that is not
 * in this channel. */
void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription);

/** Calls every subscriber with `message`, newest first, and returns when all have returned.
 * Waits for ever for the channel's mutex. Crash for a NULL channel. */
void vexo_pubsub_publish(VexoPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
