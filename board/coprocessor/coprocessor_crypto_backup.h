#pragma once

/*
 * The co-processor's crypto-backup service: its 20480-byte user-data area (random at the first
 * start, kept in the co-processor folder as "user_data.bin") read, written and wiped through
 * 524-byte messages on the crypto-backup channel. NwpInit opens a session and NwpDeinit closes
 * it; inside one, UserDataWipe (all 0xFF) and Write (at most 512 bytes inside the area) are
 * answered Ask, and Read by Ask followed by 40 Read messages of 512 bytes that carry the whole
 * area in order. Nack answers a write outside the area, a data_size above 512, an unknown
 * command and any request outside a session. Messages of another size are counted and ignored.
 *
 * A co-processor reset closes the session; the area stays. Faults for tests and people: a read
 * that stops after half of its data, refusing (Nack) every request, and a read whose data comes
 * after an extra Read message that claims 600 bytes; all held until cleared.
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

typedef struct CoprocessorCryptoBackup CoprocessorCryptoBackup;

#define COPROCESSOR_USER_DATA_SIZE 20480u

typedef enum {
    CoprocessorCryptoBackupFaultNone = 0,
    CoprocessorCryptoBackupFaultStopMidway = 1,
    CoprocessorCryptoBackupFaultRefuse = 2,
    CoprocessorCryptoBackupFaultOversizeRead = 3,
    CoprocessorCryptoBackupFaultCount = 4,
} CoprocessorCryptoBackupFault;

typedef struct {
    bool session;
    uint32_t requests;  /* well-sized messages from the firmware */
    uint32_t asks;
    uint32_t nacks;
    uint32_t reads;     /* Reads answered with data */
    uint32_t writes;
    uint32_t wipes;
    uint32_t malformed; /* messages of another size */
    uint32_t unanswered; /* answers that could not go out (the channel not announced) */
    CoprocessorCryptoBackupFault fault;
} CoprocessorCryptoBackupStats;

/** Serves the crypto-backup channel of `coprocessor` from `folder` (the co-processor folder;
 * NULL: the area lives in memory only). Never NULL. */
CoprocessorCryptoBackup* coprocessor_crypto_backup_alloc(Coprocessor* coprocessor, const char* folder);
/** After the co-processor it serves is freed. */
void coprocessor_crypto_backup_free(CoprocessorCryptoBackup* backup);
/** The control command "crypto_backup_fault" (state, and faults). False when taken. */
bool coprocessor_crypto_backup_add_commands(CoprocessorCryptoBackup* backup, BoardControl* control);

/** Copies the area (COPROCESSOR_USER_DATA_SIZE bytes) into `out`. */
void coprocessor_crypto_backup_get_area(const CoprocessorCryptoBackup* backup, uint8_t* out);
void coprocessor_crypto_backup_set_fault(CoprocessorCryptoBackup* backup, CoprocessorCryptoBackupFault fault);
CoprocessorCryptoBackupStats coprocessor_crypto_backup_get_stats(const CoprocessorCryptoBackup* backup);

#ifdef __cplusplus
}
#endif
