#pragma once

/*
 * Observable state: a value of fixed size that notifies its subscribers on every change.
 *
 * The state keeps its own copy of the value (all zero at first). Setting it, or editing it in
 * place between acquire and release, calls every subscriber, oldest first, on the changing
 * thread, with a pointer to the stored value. Subscribing calls the new subscriber at once with
 * the current value, so it never misses where the value stands; vexo_state_get_subscribe copies
 * the value out instead, with no change lost in between.
 *
 * Everything happens under the state's mutex, which is not recursive: a subscriber must not
 * set, get, acquire, subscribe to or unsubscribe from the same state. Nobody may hold the lock
 * long: a caller that cannot take it within 5000 ms stops the system. Subscribers must be short
 * and hand real work to their own thread.
 *
 * The creator owns the state and frees it once every subscriber has gone. Thread context only;
 * every function crashes for a NULL state or pointer argument.
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoState VexoState;
/** A subscription; valid until vexo_state_unsubscribe. */
typedef struct VexoStateSub VexoStateSub;

/** Receives the stored value; runs on the changing thread with the state locked. */
typedef void (*VexoStateCallback)(const void* item, void* context);

/** A state holding `item_size` zero bytes; `item_size` above 0 (crash otherwise). */
VexoState* vexo_state_alloc(size_t item_size);
/** Crash while subscribers remain. */
void vexo_state_free(VexoState* state);

/** Copies `item_size` bytes from `item` in, then calls every subscriber. */
void vexo_state_set(VexoState* state, const void* item);
/** Copies the value to `item_out`. */
void vexo_state_get(VexoState* state, void* item_out);

/** Takes the lock and returns the stored value for editing in place; the caller must call
 * vexo_state_release soon (5000 ms at most for anyone else waiting). */
void* vexo_state_acquire(VexoState* state);
/** Calls every subscriber, then gives the lock back. Crash unless the caller holds it. */
void vexo_state_release(VexoState* state);

/** Adds a subscriber after the others and calls it at once with the current value. */
VexoStateSub* vexo_state_subscribe(VexoState* state, VexoStateCallback callback, void* context);
/** Adds a subscriber after the others and copies the current value to `item_out` (when not
 * NULL) without calling it; it is called for every later change. */
VexoStateSub* vexo_state_get_subscribe(VexoState* state, void* item_out,
                                       VexoStateCallback callback, void* context);
/** Removes and frees the subscriber; once it returns, its callback is not running. */
void vexo_state_unsubscribe(VexoStateSub* sub);

#ifdef __cplusplus
}
#endif
