#pragma once

/*
 * Named records: the registry through which components find each other's handles.
 *
 * A service publishes its object under a fixed name once it is ready; a client opens the name,
 * waiting for as long as it takes until the owner has published, uses the handle and closes it.
 * The registry counts open handles (including clients still waiting) so that an owner can only
 * withdraw a record nobody holds. It stores the published pointer and never touches the object.
 *
 * One registry serves the system, created by vexo_record_init before the first service starts;
 * any function called before that, or with a NULL name, stops the system. Thread context only:
 * every call takes the registry's mutex for a moment, and open may wait for ever (a server that
 * must keep serving uses vexo_record_open_timeout instead).
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the registry. Once, at start-up, before any other record function; thread context
 * (also before the kernel starts). */
void vexo_record_init(void);

/** Publishes `data` under `name` (copied) and wakes every thread waiting in vexo_record_open for
 * it. Crash when the name already has data. */
void vexo_record_create(const char* name, void* data);

/** Counts the caller as a holder, then waits for ever until `name` has data and returns it. The
 * caller closes it with vexo_record_close when done. */
void* vexo_record_open(const char* name);

/** As vexo_record_open, but waits at most `timeout_ms` milliseconds (0: only looks). NULL when
 * `name` has no data by then; the caller then holds nothing and closes nothing. */
void* vexo_record_open_timeout(const char* name, uint32_t timeout_ms);

/** Ends one hold of `name`. Crash when no record of that name exists or nobody holds it. */
void vexo_record_close(const char* name);

/** Withdraws `name`: false, changing nothing, while someone holds or waits for it; otherwise
 * removes it and returns true. The published object stays with its owner. Crash when no record
 * of that name exists. */
bool vexo_record_destroy(const char* name);

/** True when `name` has data (a name that clients only wait for does not count). */
bool vexo_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
