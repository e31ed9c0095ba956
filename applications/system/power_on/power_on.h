#pragma once

/*
 * "Power On": the first application the desktop starts. It shows "Starting..." on both displays
 * until the desktop asks it to leave. On a device the owner never confirmed (no "/data/done.txt")
 * it then plays the first-start animation until the owner confirms with a short Ok, Start or a
 * switch-position key (which writes the marker), powers the device off with a long Back, or
 * leaves it alone for 15 minutes (power off as well). While USB power keeps the device on, a
 * power-off request leaves the animation up and the wait starts again.
 *
 * Runs in the thread the loader creates; it waits on thread flags, not on an event loop. The key
 * callback runs in the GUI thread and the timer callback in the kernel's timer task; both only
 * set flags.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is ignored. Returns 0. */
int32_t power_on_app(void* args);

#ifdef __cplusplus
}
#endif
