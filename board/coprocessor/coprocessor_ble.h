#pragma once

/*
 * The co-processor's Bluetooth LE side on channel 5: the radio's system commands (Init, Enable,
 * Disable, GetStatus, ForgetPairing, SetDeviceName; status pushes on connect and disconnect) and
 * a GATT table of five services whose values the firmware owns. A test or a person plays the
 * central through control commands: connect and disconnect, write a characteristic (sent to the
 * firmware as an Update request, one in flight per characteristic, the rest queued), read what
 * the firmware wrote since the last read. The firmware's writes are acknowledged at once while
 * fewer than 16 wait unread for the central, then only as the central reads, so a slow central
 * slows the device and nothing is lost.
 *
 * The bonds and the name live in the co-processor folder ("ble.json"); everything else starts
 * afresh at a co-processor reset. Faults (held until cleared): hold every GATT acknowledgement,
 * send central writes with a stale sequence number, answer no system command, fail the state
 * read (a failed status push at once, GetStatus answered false). Clearing sends what was held.
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorBle CoprocessorBle;

typedef enum {
    CoprocessorBleFaultHoldAcks = 1u << 0,
    CoprocessorBleFaultStaleSeq = 1u << 1,
    CoprocessorBleFaultNoAnswer = 1u << 2,
    CoprocessorBleFaultFailState = 1u << 3,
} CoprocessorBleFault;

typedef struct {
    uint8_t status;          /* the firmware's status values: 0 reset ... 5 connected */
    bool initialised;
    uint32_t bonds;
    uint32_t system_commands; /* system requests from the firmware */
    uint32_t service_frames;  /* service frames from the firmware */
    uint32_t pushes;          /* status pushes sent */
    uint32_t central_writes;  /* writes sent to the firmware */
    uint32_t acknowledged;    /* central writes the firmware acknowledged */
    uint32_t device_writes;   /* values the firmware wrote */
    uint32_t malformed;       /* frames and records refused */
    uint32_t held;            /* answers waiting (faults or an unread queue) */
    uint32_t faults;          /* CoprocessorBleFault bits */
} CoprocessorBleStats;

/** Serves channel 5 of `coprocessor`, keeping bonds and name in `folder` (NULL or empty: in
 * memory only). Never NULL. */
CoprocessorBle* coprocessor_ble_alloc(Coprocessor* coprocessor, const char* folder);
/** After the co-processor it serves is freed. */
void coprocessor_ble_free(CoprocessorBle* ble);
/** The control commands ble_central, ble_write, ble_read, ble_status and ble_fault. False when
 * one is taken. */
bool coprocessor_ble_add_commands(CoprocessorBle* ble, BoardControl* control);

CoprocessorBleStats coprocessor_ble_get_stats(const CoprocessorBle* ble);
/** The name the firmware set last (empty before). */
const char* coprocessor_ble_get_name(const CoprocessorBle* ble);

/** The central connects (`address` "AA:BB:CC:DD:EE:FF"; NULL: a default) or disconnects. False
 * when the radio is not advertising (connect) or no central is connected (disconnect). */
bool coprocessor_ble_connect(CoprocessorBle* ble, const char* address);
bool coprocessor_ble_disconnect(CoprocessorBle* ble);
/** The central writes characteristic `index` of service `service` (0..4). False without a
 * central, for an unknown characteristic or a value larger than it. */
bool coprocessor_ble_write(CoprocessorBle* ble, uint8_t service, uint16_t index, const uint8_t* data, size_t size);
/** Sets (true) or clears fault bits; clearing all sends what the faults held. */
void coprocessor_ble_set_faults(CoprocessorBle* ble, uint32_t faults);

#ifdef __cplusplus
}
#endif
