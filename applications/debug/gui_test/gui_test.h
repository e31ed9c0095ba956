#pragma once

/*
 * "Gui Test" (debug application "gui_test"): a value list with one item of every kind on the
 * front display, each change logged under the tag "GuiTest", for checking the list's keys and
 * value texts by hand. A Short Back that the list leaves alone (no item being edited) ends it.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry (debug application table); runs in the loader's thread for it. */
int32_t gui_test_app(void* args);

#ifdef __cplusplus
}
#endif
