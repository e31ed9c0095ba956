#pragma once

/*
 * "Ble settings": pairs a phone over Bluetooth LE (pairing mode, at most five minutes) or forgets
 * the paired one. Called with a SettingsAppDescriptor it describes itself (its icons follow the
 * service's status) and returns; called with NULL it runs in the application's thread.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t ble_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
