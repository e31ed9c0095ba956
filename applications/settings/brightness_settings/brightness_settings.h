#pragma once

/*
 * "Brightness settings": automatic brightness from the light sensor or a manual level, chosen on
 * a list that the front display's keys edit and the back display mirrors. The status lights shine
 * white while it is open so that the level can be judged on them. The brightness control service
 * keeps the choice; this application only asks it.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry ("Auto" or the manual level beside it) and
 * returns. With NULL: runs the application in the calling (application) thread. Always 0. */
int32_t brightness_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
