#pragma once

/*
 * "Debug app list": the build's debug applications in table order; choosing one starts it in
 * place of the list. Listed in the settings menu only while the boot record's debug flag is set.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** With a SettingsAppDescriptor: describes the entry (shown only with the debug flag) and
 * returns. With NULL: runs the application in the calling (application) thread. Always 0. */
int32_t debug_app_list_entry(void* arg);

#ifdef __cplusplus
}
#endif
