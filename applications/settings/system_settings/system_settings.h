#pragma once

/*
 * "System settings": shut the device down (once USB is unplugged) or restart it, watch the
 * battery's and USB's figures live, switch the boot record's debug flag ("Dev mode"), which
 * takes full effect at the next start, and reset the device to its factory state (once the
 * updater grants the session the recovery update needs). The power service and the updater do
 * the work.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry and returns. With NULL: runs the application
 * in the calling (application) thread. Always 0. */
int32_t system_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
