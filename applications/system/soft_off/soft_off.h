#pragma once

/*
 * "Software Power Off": the application of the mode switch's off position. It gives way to any
 * draw request (loader priority 0), puts the back display to sleep, plays the turn-off animation
 * once on the front display and waits, on a thread flag, until the desktop stops it; then the back
 * display wakes again.
 *
 * Runs in the thread the loader creates.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is ignored. Returns 0. */
int32_t soft_off_app(void* args);

#ifdef __cplusplus
}
#endif
