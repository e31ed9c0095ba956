#pragma once

/*
 * The Bluetooth LE service: the device's side of the co-processor's Bluetooth LE radio.
 *
 * This is the service's first slice: it publishes the record "ble" and stays off, as a service
 * whose co-processor never reports does. Its status channel never publishes and its state cannot
 * be read. The system commands, the GATT services, the HTTP bridge and the state stream come with
 * the service itself.
 *
 * Thread: "BleSrv" owns the service. The functions below may be called from any thread (not from
 * an interrupt); a NULL handle stops the system.
 */

#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

/** One byte; one of the constants below. */
typedef uint8_t BleServiceStatus;
enum {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
};

/** Bytes of `remote_device_address`, its NUL included. */
#define BLE_REMOTE_ADDRESS_SIZE 18u

/** The service's status and the connected central's address (empty text when none). */
typedef struct __attribute__((packed)) {
    BleServiceStatus status;
    char remote_device_address[BLE_REMOTE_ADDRESS_SIZE];
} BleState;

typedef struct Ble Ble;

/** The service's entry ("BleSrv"); never returns. */
int32_t ble_srv(void* context);

/** Copies the service's state into `out`; false when it cannot be read (always, while nothing
 * drives the radio). */
bool ble_get_state(Ble* ble, BleState* out);

/** The channel of `BleState`, published on every status change. Any thread; does not block. */
VexoPubSub* ble_get_pubsub(Ble* ble);

#ifdef __cplusplus
}
#endif
