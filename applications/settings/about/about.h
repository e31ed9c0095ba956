#pragma once

/*
 * "About": what the device is (name, serial number, hardware version, network addresses,
 * displays), its firmware (version, branch, commit, API version, build date, uptime) and its
 * regulatory marks. It only reads: the device name, the identity blocks, the co-processor's
 * information and the version record.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry and returns. With NULL: runs the application
 * in the calling (application) thread. Always 0. */
int32_t about_entry(void* arg);

#ifdef __cplusplus
}
#endif
