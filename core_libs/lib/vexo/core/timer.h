#pragma once

/*
 * Kernel software timers: once or periodic, with callbacks run on the kernel's timer task
 * "TimersSrv" (priority 2, below every service), one at a time. Callbacks must be short and must
 * not block; they never free their own timer.
 *
 * Every call is thread-only and goes through the timer task's command queue. The creator owns
 * the timer; after vexo_timer_free returns, no callback of it runs or is pending.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoTimerTypeOnce = 0,
    VexoTimerTypePeriodic = 1,
} VexoTimerType;

typedef void (*VexoTimerCallback)(void* context);

typedef struct VexoTimer VexoTimer;

/** A stopped timer. Crash in interrupt context or for a NULL callback. */
VexoTimer* vexo_timer_alloc(VexoTimerCallback callback, VexoTimerType type, void* context);
/** Stops and deletes it, waits until the timer task has done so, then frees it. Thread context,
 * never from a timer callback. */
void vexo_timer_free(VexoTimer* timer);
/** (Re)starts it with a period of `ticks` counted from now (0 and 0xFFFFFFFF are broken
 * invariants). Waits as long as needed to queue the command; `VexoStatusErrorResource` if it
 * cannot be queued. */
VexoStatus vexo_timer_start(VexoTimer* timer, uint32_t ticks);
/** Stops it; `VexoStatusOk` (a failing command is a crash). */
VexoStatus vexo_timer_stop(VexoTimer* timer);

#ifdef __cplusplus
}
#endif
