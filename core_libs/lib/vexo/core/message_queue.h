#pragma once

/*
 * Message queues: FIFOs of fixed-size messages, copied in and copied out.
 *
 * Safe between threads; put, get and the counts also work in interrupt context, where nothing
 * waits. An event loop can watch a queue (In: a message is queued; Out: a slot is free). The
 * creator owns it; the queue and its message storage are one allocation.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoMessageQueue VexoMessageQueue;

/** `msg_count` messages of `msg_size` bytes, both above 0. Not in interrupt context. */
VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
/** Waits until calls still finishing inside it have left (a put that woke the caller), then frees
 * it. Not in interrupt context; crash on NULL or while an event loop is subscribed to it. */
void vexo_message_queue_free(VexoMessageQueue* queue);

/** Copies `msg` to the back. `VexoStatusErrorParameter` for a NULL `msg` (or a timeout other
 * than 0 in interrupt context); when full: `VexoStatusErrorResource` without waiting,
 * `VexoStatusErrorTimeout` after waiting `timeout` ticks. */
VexoStatus vexo_message_queue_put(VexoMessageQueue* queue, const void* msg, VexoWait timeout);
/** Copies the oldest message to `msg`; the same rules when empty. */
VexoStatus vexo_message_queue_get(VexoMessageQueue* queue, void* msg, VexoWait timeout);
/** Messages queued / free slots. Any context. */
uint32_t vexo_message_queue_get_count(VexoMessageQueue* queue);
uint32_t vexo_message_queue_get_space(VexoMessageQueue* queue);
/** Drops every message; `VexoStatusErrorISR` (nothing changes) in interrupt context. */
VexoStatus vexo_message_queue_reset(VexoMessageQueue* queue);

#ifdef __cplusplus
}
#endif
