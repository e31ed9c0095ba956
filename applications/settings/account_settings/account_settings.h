#pragma once

/*
 * "Account settings": links the device to its owner's cloud account with a PIN typed on the
 * account page, shows the linked account and unlinks it. Called with a SettingsAppDescriptor it
 * describes itself (icon by the link) and returns; with NULL it runs in the application's thread.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t account_settings_entry(void* arg);

/** "j...@example.com" for "jane@example.com": the first character, "...", and the part from the
 * at sign on; "" for an empty address or one without an at sign. Cut to `size`. */
void account_settings_get_short_email(const char* email, char* out, size_t size);

#ifdef __cplusplus
}
#endif
