#pragma once

/*
 * Event flags: 24 bits (0..23) that threads and interrupts set and clear and threads wait for.
 *
 * Setting or clearing from an interrupt is deferred to the kernel's timer task "TimersSrv": the
 * call returns at once and the bits change shortly after. A bit above 23 is a broken invariant.
 * An event flag can be watched by an event loop (In: a bit is set; Out: not all bits are set).
 * The creator owns it; it is one allocation.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoEventFlag VexoEventFlag;

/** All bits clear. Thread context. */
VexoEventFlag* vexo_event_flag_alloc(void);
/** Waits until calls still finishing inside it have left (a set or clear that woke the caller, one
 * deferred from an interrupt), then frees it. Thread context; crash while an event loop is
 * subscribed to it. */
void vexo_event_flag_free(VexoEventFlag* flag);

/** Sets `flags`. From a thread returns the bits after setting (bits that a woken waiter cleared
 * are gone already); from an interrupt returns `flags`, or `VexoFlagErrorResource` when the
 * deferred set could not be queued. Crash for NULL or a bit above 23. Never blocks. */
uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags);
/** Clears `flags`; returns the bits before clearing (from an interrupt: read first, clear
 * deferred, `VexoFlagErrorResource` when it could not be queued). Crash for NULL or a bit above
 * 23. Never blocks. */
uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags);
/** The current bits. Any context. */
uint32_t vexo_event_flag_get(VexoEventFlag* flag);
/** Waits up to `timeout` for any (`VexoFlagWaitAny`) or all (`VexoFlagWaitAll`) of `flags` and
 * clears them on success unless `VexoFlagNoClear`. Returns the bits as they were when the
 * condition was met; `VexoFlagErrorResource` when not met with `timeout` 0,
 * `VexoFlagErrorTimeout` when the time ran out. Thread context only; crash for NULL or a bit
 * above 23. */
uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, VexoWait timeout);

#ifdef __cplusplus
}
#endif
