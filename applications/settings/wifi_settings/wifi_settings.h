#pragma once

/*
 * "Wifi settings": whether the device is on Wi-Fi, the network's name and the device's address,
 * and forgetting the saved network (networks are joined through the HTTP API). Called with a
 * SettingsAppDescriptor it describes itself (icons by the connection) and returns; with NULL it
 * runs in the application's thread.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t wifi_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
