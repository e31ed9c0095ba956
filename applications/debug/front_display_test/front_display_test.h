#pragma once

/*
 * "FrontDisplayTest": test patterns in a chosen colour on the colour front display; the back
 * display explains the keys and names the pattern and the colour. A long Start cuts the front
 * display's supply, to show how it behaves without power; nothing here turns it on again.
 *
 * Keys (consumed): short Ok and Start the next pattern, the encoder (Up, Down) the colour, short
 * Back leaves, long Start cuts the supply. The application's thread redraws every 16 ms and after
 * each key; the key callback runs in the GUI thread and only posts to the application's queue.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t front_display_test_app(void* context);

#ifdef __cplusplus
}
#endif
