#pragma once

/*
 * "Input Test": counts Ok and Start presses and encoder steps and shows the mode switch's last
 * position, on the back display. It pins itself on the desktop, so turning the switch is counted
 * instead of replacing it. A short Back clears everything; a long Back leaves.
 *
 * The key callback runs in the GUI thread and only posts to the application's queue.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t input_test_app(void* context);

#ifdef __cplusplus
}
#endif
