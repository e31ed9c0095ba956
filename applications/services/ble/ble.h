#pragma once

/*
 * The Bluetooth LE service: the device's side of the co-processor's Bluetooth LE radio. It runs
 * the radio's system commands (initialise, enable, disable, read the status, forget the pairings,
 * set the device name) over the link's Bluetooth LE channel, mirrors five GATT services whose
 * values this side owns (device information, battery, two UARTs, device events), keeps the
 * "enabled" setting and publishes every status change. The radio itself, its advertising,
 * pairing and GATT database live on the co-processor.
 *
 * Thread: "BleSrv" owns the service; its loop runs every command and every GATT step. The
 * functions below may be called from any other thread (not from an interrupt, not from the
 * service's own callbacks); a NULL handle or a UART channel above 1 stops the system. A system
 * command waits at most 5000 ms for the co-processor's answer, then returns false.
 */

#include <core/pubsub.h>

#include <stdbool.h>
#include <stddef.h>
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

typedef enum {
    BleUartChannelNordic = 0,
    BleUartChannelHM10 = 1,
} BleUartChannel;

/** A characteristic's value as the central wrote it (`data` valid only during the call), or the
 * acknowledgement of a local write (size 0). Runs on the service thread: keep it short. */
typedef void (*BleDataCallback)(size_t data_size, const uint8_t* data, void* context);

typedef struct Ble Ble;

/** The service's entry ("BleSrv"); never returns. */
int32_t ble_srv(void* context);

/** Copies the co-processor's state into `out`; false when refused, failed or unanswered. */
bool ble_get_state(Ble* ble, BleState* out);
/** Enables the radio (advertising); true at once while it already is. */
bool ble_start(Ble* ble);
/** Disables the radio; a connected central is dropped. */
bool ble_stop(Ble* ble);
/** Forgets every pairing, once the state could be read and is neither Reset nor Error. */
bool ble_forget(Ble* ble);

/** The channel of `BleState`, published on every status change. Any thread; does not block. */
VexoPubSub* ble_get_pubsub(Ble* ble);

/** Writes the channel's TX characteristic ("Uart Tx" or "HM10 Tx", at most 237 bytes). False
 * when the service is not ready, the value does not fit, or an earlier write still waits for its
 * acknowledgement after 250 ms (the value is dropped). */
bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const void* data, size_t size);
/** The callback of the channel's RX characteristic, written by the central (NULL: none). */
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleDataCallback callback, void* context);
/** The callback of the acknowledgement of the channel's TX characteristic (NULL: none). */
void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleDataCallback callback, void* context);
/** The callback of the "Uart Cnt" characteristic; callback and context must not be NULL. */
void ble_uart_set_session_callback(Ble* ble, BleDataCallback callback, void* context);
/** Writes "Uart Cnt" (4 bytes, little-endian). */
void ble_uart_session_set_value(Ble* ble, uint32_t session);

#ifdef __cplusplus
}
#endif
