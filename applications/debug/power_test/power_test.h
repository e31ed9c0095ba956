#pragma once

/*
 * "Power": switches the device off or reboots it, shows the battery and USB figures and the
 * charger's state every half second, and draws the most current with an all-white front display
 * at full brightness.
 *
 * Scenes: Menu ("Off", "Reboot", "Info"), Info (the figures on both displays), Canvas (white front
 * display, brightness override 100). Short Ok in Info opens Canvas; short Back goes Canvas ->
 * Info -> Menu -> leaves. The key callback and the menu run in the GUI thread and post to the
 * application's queue without waiting; the figures are refreshed on the application's own thread,
 * so a key never waits for the application and the application never waits for its own queue.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t power_test_app(void* context);

#ifdef __cplusplus
}
#endif
