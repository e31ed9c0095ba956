#pragma once

/*
 * "Settings menu": the application of the mode switch's settings position. A "SETTINGS" title
 * card first; Ok or Start opens the list of the settings applications (the settings table in
 * table order, each described by its own entry, those that hide themselves left out); choosing an
 * entry asks the desktop to start that application in place of the menu. A settings application
 * comes back by starting the menu with its application id as the argument: the menu then opens
 * on the list with that entry selected.
 *
 * Runs in the thread the loader creates, on an event loop. Signals: 0 ends the application, 1
 * (about to be stopped) plays the icon's leaving animation.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; `args` (a C string) is the application id to preselect, or NULL. Returns 0. */
int32_t settings_app(void* args);

#ifdef __cplusplus
}
#endif
