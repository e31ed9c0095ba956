#pragma once

/*
 * "Time settings": the time zone (from the built-in zones, each with the offset in force now) and
 * the 12/24-hour format. Every choice goes to the time service at once, which keeps it; this
 * application reads its settings and the clock again each time its menu is shown.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry and returns. With NULL: runs the application
 * in the calling (application) thread. Always 0. */
int32_t time_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
