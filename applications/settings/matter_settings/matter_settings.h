#pragma once

/*
 * "Matter settings" ("Smart home"): pairs the device with a smart-home controller (pairing codes
 * on the back display, white blinking) and removes every pairing (the device restarts). Pairing
 * needs Wi-Fi; without it the Wi-Fi settings open. Called with a SettingsAppDescriptor it
 * describes itself and returns; with NULL it runs in the application's thread.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t matter_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
