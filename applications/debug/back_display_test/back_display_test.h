#pragma once

/*
 * "BackDisplayTest": fills the grey back display with test patterns in a chosen grey so that a
 * person can judge uniformity, gradients, tearing and pixel faults; the front display names the
 * grey (as brightness) and the pattern.
 *
 * Keys (short presses, consumed): Up picks the next grey, Down the previous one, Ok and Start the
 * next pattern, Back leaves. The application's thread redraws every 16 ms and after each key; the
 * key callback runs in the GUI thread and only posts to the application's queue.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t back_display_test(void* context);

#ifdef __cplusplus
}
#endif
