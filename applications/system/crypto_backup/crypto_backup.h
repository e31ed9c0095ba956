#pragma once

/*
 * The "crypto_backup" command: copies the co-processor's user-data area (20480 bytes, its
 * security material) into "/bkp/crypto_backup.bin" on the backup partition ("create"), writes
 * the file back ("restore"), compares the two ("verify") and removes the file ("remove Yes").
 * Every sub-command ends with a "RET: 0" or "RET: 1" line for scripts (create prints none when
 * the user data cannot be read).
 *
 * The client talks to the co-processor on the link's crypto-backup channel with fixed 524-byte
 * messages, one operation at a time in the whole system (a second caller waits its turn), each
 * request answered within 15 s or taken as timed out. The channel's receive callback runs on
 * the link's receive thread and never waits: data beyond the area, and messages that claim more
 * than a message holds, fail the read instead of holding the link up.
 *
 * Everything else runs in the calling thread and prints to its standard output.
 */

#include <cli.h>

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_USER_DATA_SIZE 20480u
#define CRYPTO_BACKUP_DATA_MAX 512u
#define CRYPTO_BACKUP_FILE "/bkp/crypto_backup.bin"
/** How long each request waits for the co-processor's answer, and a read for its data. */
#define CRYPTO_BACKUP_TIMEOUT_MS 15000u

typedef enum {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdError = (int)0xFFFFFFFF,
} CryptoBackupCmd;

/** The channel message, little-endian, both ways. */
typedef struct __attribute__((packed)) {
    uint32_t cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_DATA_MAX];
} CryptoBackupEvent;

/** A sub-command: its name, its line in the usage, and what runs it with the rest of the line. */
typedef struct {
    const char* name;
    const char* description;
    bool (*handler)(VexoString* args);
} CryptoBackupCliCommand;

#define CRYPTO_BACKUP_CLI_COMMANDS_COUNT 4
extern const CryptoBackupCliCommand crypto_backup_client_cli_commands[CRYPTO_BACKUP_CLI_COMMANDS_COUNT];

/** The command's entry ("crypto_backup <cmd> <args>"). */
void crypto_backup_command(PipeSide* pipe, VexoString* args, void* context);

/** Reads the whole user-data area into `data` (CRYPTO_BACKUP_USER_DATA_SIZE bytes), printing
 * its progress and what went wrong. Blocks for up to about a minute. */
bool crypto_backup_read_user_data(uint8_t* data);
/** Wipes the area and writes `data` (CRYPTO_BACKUP_USER_DATA_SIZE bytes) into it, printing its
 * progress and what went wrong. */
bool crypto_backup_write_user_data(const uint8_t* data);

#ifdef __cplusplus
}
#endif
