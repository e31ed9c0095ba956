#pragma once

/*
 * RunLater: a callback run once on an event loop after a delay, for the timer application's
 * scenes. The handle stays the caller's after the callback ran; run_later_cancel frees it, which
 * also keeps a callback that has not run yet from running.
 *
 * Threads: the loop's owner thread only. A NULL loop, callback or handle stops the system.
 */

#include <core/event_loop.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RunLater RunLater;

typedef void (*RunLaterCallback)(void* context);

RunLater* run_later(VexoEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms);
void run_later_cancel(RunLater* run_later);

#ifdef __cplusplus
}
#endif
