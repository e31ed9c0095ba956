#pragma once

/*
 * The Bluetooth settings' view of the Bluetooth LE service and the device name: the service's
 * state as last read or published, pairing mode (the radio advertises for at most
 * BLE_MODEL_PAIRING_MS), and forgetting the pairing.
 *
 * A service that does not answer (its command lock busy, the co-processor silent) is logged and
 * reported, never fatal: the menu's query must not stop the device. The state callback runs on
 * the service's thread, the device-name service's thread or the kernel's timer task, with the
 * model's lock held: it must only hand the news on (post an event). Everything else: the
 * application's thread. A NULL model stops the system.
 */

#include <ble.h>

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_MODEL_PAIRING_MS 300000u

typedef enum {
    BleModelStateEventBleChanged = 0,
    BleModelStateEventNameChanged = 1,
    BleModelStateEventPairingTimeout = 2,
} BleModelStateEvent;

typedef void (*BleModelStateCallback)(BleModelStateEvent event, void* context);

typedef struct BleModel BleModel;

/** Opens "device_name" and "ble" and reads the state; an unread state counts as Ready. */
BleModel* ble_model_alloc(void);
void ble_model_free(BleModel* model);
void ble_model_get_state(BleModel* model, BleState* state);
/** Connectable or Connected: a central holds the bond. */
bool ble_model_is_device_paired(BleModel* model);
void ble_model_get_name(BleModel* model, VexoString* name);
/** NULL clears it; once this returns, the old callback no longer runs. */
void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context);
/** Starts advertising and the pairing limit; false (logged, nothing started) when the service
 * did not do it. */
bool ble_model_start(BleModel* model);
/** Stops advertising and the pairing limit; a refusal is logged. */
void ble_model_stop(BleModel* model);
/** Forgets the pairing; false (logged) when the service did not. */
bool ble_model_forget(BleModel* model);

#ifdef __cplusplus
}
#endif
