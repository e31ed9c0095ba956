#pragma once

/*
 * The event loop: a one-thread reactor on which most services and applications run.
 *
 * A loop belongs to the thread that allocates it; only that thread runs it and changes its
 * subscriptions, timers, tick and pended callbacks, and every callback runs there, one at a
 * time. Other threads and interrupts reach a loop only through the objects it watches (message
 * queues, event flags, semaphores, stream buffers and the pipes built on them), through its
 * custom event bits and through a stop request. A thread that wants the owner to run some code
 * therefore sends it a message or sets a custom bit; pending a callback is for the owner itself.
 *
 * The loop sleeps on notification word 2 of its thread and never polls: it wakes when an object
 * signals, a bit arrives, or the nearest timer or tick is due. It serves one signalled object per
 * wake, so several busy objects take turns and a callback that leaves its object ready is served
 * again after the others.
 *
 * It does not own the objects it watches: unsubscribe before freeing them. Misuse (a call from
 * another thread, NULL arguments, a second subscriber, a malformed event) stops the system.
 */

#include <core/base.h>
#include <core/event_flag.h>
#include <core/event_loop_link.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoEventLoop VexoEventLoop;
typedef struct VexoEventLoopTimer VexoEventLoopTimer;

/** Bits of notification word 2 of the owner; all five are cleared together at each wake. */
typedef enum {
    VexoEventLoopFlagEvent = 1u << 0,
    VexoEventLoopFlagStop = 1u << 1,
    VexoEventLoopFlagTimer = 1u << 2,
    VexoEventLoopFlagPending = 1u << 3,
    VexoEventLoopFlagCustom = 1u << 4,
} VexoEventLoopFlag;

typedef enum {
    VexoEventLoopTimerTypeOnce = 0,
    VexoEventLoopTimerTypePeriodic = 1,
} VexoEventLoopTimerType;

/** `object` is the subscribed object, passed through untyped. */
typedef void (*VexoEventLoopEventCallback)(VexoEventLoopObject* object, void* context);
typedef void (*VexoEventLoopTimerCallback)(void* context);
typedef void (*VexoEventLoopTickCallback)(void* context);
typedef void (*VexoEventLoopPendingCallback)(void* context);
/** `events`: every custom bit set since the last call, ORed. */
typedef void (*VexoEventLoopCustomCallback)(uint32_t events, void* context);

/* ---------------------------------------------------------------------------------------------
 * The loop. Unless a function says otherwise it must be called from the owner thread, with
 * non-NULL arguments (crash otherwise), and never blocks.
 */

/** A stopped loop owned by the calling thread, which must be a `VexoThread`. Clears notification
 * word 2. When the thread has no signal callback, installs vexo_event_loop_signal_callback so
 * that `VexoSignalExit` stops the loop. The caller frees it with vexo_event_loop_free. */
VexoEventLoop* vexo_event_loop_alloc(void);

/** Frees a stopped loop. Applies queued timer requests first; crash while a timer is left (free
 * every timer before) or an object is still waiting to be served. Subscriptions still in place
 * are taken off their objects; pended callbacks are dropped without running. Removes the signal
 * callback it installed, if still there. */
void vexo_event_loop_free(VexoEventLoop* loop);

/** Runs the loop until it is stopped; blocks the owner thread meanwhile. May be called again
 * after it returned: what was still queued (signalled objects, timer requests, pended callbacks,
 * custom bits) is served by the next run without waiting for anything new. */
void vexo_event_loop_run(VexoEventLoop* loop);

/** Asks the loop to stop: `run` returns at its next wake, before serving anything else. Any
 * thread or interrupt. A stop requested while the loop is not running ends its next run at
 * once. */
void vexo_event_loop_stop(VexoEventLoop* loop);

/** The signal callback that alloc installs (context: the loop): stops the loop on
 * `VexoSignalExit` and answers true; any other signal answers false. Any thread. */
bool vexo_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

/* ---------------------------------------------------------------------------------------------
 * Subscriptions. `event` names exactly one of `VexoEventLoopEventIn` (something to take) and
 * `VexoEventLoopEventOut` (room), optionally with `VexoEventLoopEventFlagEdge` (called once per
 * change, whether or not the condition still holds) and `VexoEventLoopEventFlagOnce` (the
 * subscription ends when the callback is called). Without Edge the callback runs only while the
 * condition holds, and right after subscribing when it already holds. Crash when the object is
 * already subscribed in this loop, when another subscriber (of any loop) holds the same
 * direction of the object, or for a malformed event. One allocation per subscription.
 */

void vexo_event_loop_subscribe_message_queue(VexoEventLoop* loop, VexoMessageQueue* queue,
                                             VexoEventLoopEvent event,
                                             VexoEventLoopEventCallback callback, void* context);
void vexo_event_loop_subscribe_event_flag(VexoEventLoop* loop, VexoEventFlag* flag,
                                          VexoEventLoopEvent event,
                                          VexoEventLoopEventCallback callback, void* context);
void vexo_event_loop_subscribe_stream_buffer(VexoEventLoop* loop, VexoStreamBuffer* buffer,
                                             VexoEventLoopEvent event,
                                             VexoEventLoopEventCallback callback, void* context);
void vexo_event_loop_subscribe_semaphore(VexoEventLoop* loop, VexoSemaphore* semaphore,
                                         VexoEventLoopEvent event,
                                         VexoEventLoopEventCallback callback, void* context);

/** Ends the subscription of `object`; crash when it is not subscribed in this loop. Allowed in
 * the object's own callback (its record is released once the callback returns). */
void vexo_event_loop_unsubscribe(VexoEventLoop* loop, VexoEventLoopObject* object);
bool vexo_event_loop_is_subscribed(VexoEventLoop* loop, VexoEventLoopObject* object);

/* ---------------------------------------------------------------------------------------------
 * Deferred work, custom bits and the tick.
 */

/** Runs `callback(context)` on the loop at its next wake, after those pended before. Owner
 * thread only (other threads send a message or set a custom bit). One allocation each. */
void vexo_event_loop_pend_callback(VexoEventLoop* loop, VexoEventLoopPendingCallback callback,
                                   void* context);

/** Sets the callback that receives the custom bits. Until one is set, bits accumulate. */
void vexo_event_loop_set_custom_event_callback(VexoEventLoop* loop,
                                               VexoEventLoopCustomCallback callback,
                                               void* context);
/** ORs `events` into the loop's custom bits and wakes it; the callback receives them once, with
 * every bit set since its last call. Any thread or interrupt; never blocks. */
void vexo_event_loop_set_custom_event(VexoEventLoop* loop, uint32_t events);

/** Calls `callback(context)` every `interval` ticks while the loop runs, counted from the start
 * of `run` (or from this call while it runs). A tick that falls due while a timer fires waits
 * for the next wake; late ticks catch up one interval per wake. `interval` 0 with a NULL
 * `callback` turns the tick off; 0 with a callback is a crash. */
void vexo_event_loop_tick_set(VexoEventLoop* loop, uint32_t interval,
                              VexoEventLoopTickCallback callback, void* context);

/* ---------------------------------------------------------------------------------------------
 * Timers of the loop: their callbacks run on the owner thread, at most one per wake, in order
 * of expiry (timers due together in the order they were started). Start, restart, stop and free
 * are requests that take effect when the loop next wakes (so `is_running` turns true only then);
 * a newer request replaces an older one, and any request after free is a crash. Owner thread
 * only; times in ticks of 1 ms.
 */

/** An inactive timer; `type` Once or Periodic (crash otherwise). One allocation. */
VexoEventLoopTimer* vexo_event_loop_timer_alloc(VexoEventLoop* loop,
                                                VexoEventLoopTimerCallback callback,
                                                VexoEventLoopTimerType type, void* context);
/** Releases the timer once the loop applies the request; it must not be used afterwards. */
void vexo_event_loop_timer_free(VexoEventLoopTimer* timer);
/** (Re)starts the timer to expire `interval` ticks after the request is applied; a periodic
 * timer then keeps that phase, skipping periods it missed. */
void vexo_event_loop_timer_start(VexoEventLoopTimer* timer, uint32_t interval);
/** Starts it again with the interval of its last start. */
void vexo_event_loop_timer_restart(VexoEventLoopTimer* timer);
void vexo_event_loop_timer_stop(VexoEventLoopTimer* timer);
/** Ticks until expiry; 0 once elapsed (also for a timer that is not running). */
uint32_t vexo_event_loop_timer_get_remaining_time(VexoEventLoopTimer* timer);
/** The interval of the last applied start. */
uint32_t vexo_event_loop_timer_get_interval(VexoEventLoopTimer* timer);
bool vexo_event_loop_timer_is_running(VexoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
