#pragma once

/*
 * "Firmware settings": checks for a firmware update on request, offers to install a found one
 * (only with at least 40 % charge, as the updater allows), and edits the updater's settings
 * (automatic update; with the debug flag also the channel). The updater service does the work.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry ("New" once a check found an update) and
 * returns. With NULL: runs the application in the calling (application) thread. Always 0. */
int32_t firmware_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
