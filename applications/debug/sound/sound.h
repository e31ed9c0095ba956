#pragma once

/*
 * "Sound": tries candidate key sounds from the card. For each of Start, Back and Ok the back
 * display offers a selector of the ".snd" files in that key's folder ("/ext/sound/START",
 * "/ext/sound/BACK", "/ext/sound/OK", not descending); pressing the key plays the selected file.
 * A long Back leaves (after its press already played).
 *
 * The key callback runs in the GUI thread and only raises event bits on the application's loop;
 * the application's thread reads the folders and plays.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t sound_app(void* context);

#ifdef __cplusplus
}
#endif
