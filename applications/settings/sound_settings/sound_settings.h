#pragma once

/*
 * "Sound settings": the master volume on a slider on each display, moved with the encoder in
 * steps of 5 %. Every step sets the audio service's volume (which the service keeps) and plays a
 * short sound at the new level. Ok, Start and Back leave to the settings menu.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry (the volume beside it) and returns. With
 * NULL: runs the application in the calling (application) thread. Always 0. */
int32_t sound_settings_entry(void* arg);

/** The percentage shown for the service's volume `volume` (0 to 1): rounded to a whole percent,
 * then up to the next multiple of 5. */
uint8_t sound_settings_model_volume(float volume);

#ifdef __cplusplus
}
#endif
