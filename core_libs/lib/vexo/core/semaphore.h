#pragma once

/*
 * Counting semaphores; a maximum of 1 makes a binary one.
 *
 * Acquire waits in threads only (from an interrupt the timeout must be 0); release works in any
 * context. An event loop can watch one (In: count above 0; Out: count below the maximum). The
 * creator owns it.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoSemaphore VexoSemaphore;

/** Crash in an interrupt, for `max_count` 0 or `initial_count` above `max_count`. */
VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/** Waits until calls still finishing inside it have left, then frees it. Crash on NULL, in an
 * interrupt or while an event loop is subscribed to it. */
void vexo_semaphore_free(VexoSemaphore* semaphore);
/** Takes one count. Failure: `VexoStatusErrorResource` when `timeout` is 0, else
 * `VexoStatusErrorTimeout`; in an interrupt a timeout other than 0 is
 * `VexoStatusErrorParameter`. */
VexoStatus vexo_semaphore_acquire(VexoSemaphore* semaphore, VexoWait timeout);
/** Gives one count back; `VexoStatusErrorResource` when already at the maximum. */
VexoStatus vexo_semaphore_release(VexoSemaphore* semaphore);
/** The count / the maximum minus the count. Any context. */
uint32_t vexo_semaphore_get_count(VexoSemaphore* semaphore);
uint32_t vexo_semaphore_get_space(VexoSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
