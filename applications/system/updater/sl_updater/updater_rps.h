#pragma once

/*
 * The version words of a co-processor image (".rps"): four bytes at offset 12 and four at
 * offset 44, enough for the updater to tell whether a radio stack is already installed (format
 * them with sl_rps_format_nwp_version of <toolbox/update/sl_rps_version.h>).
 *
 * Thread context (storage requests block until the storage service answers).
 */

#include <storage.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_RPS_FW_VERSION_OFFSET 12u
#define UPDATER_RPS_EXT_FW_VERSION_OFFSET 44u

typedef struct {
    uint8_t build;
    uint8_t security;
    uint8_t minor;
    uint8_t major;
} UpdaterRpsFwVersion;

typedef struct {
    uint8_t patch;
    uint8_t customer_id;
    uint8_t rom_id;
    uint8_t chip_id;
} UpdaterRpsExtFwVersion;

/** Reads both words from the open `file` (its position is left behind them). False, with the
 * outputs untouched, when the file is too short or cannot be read. */
bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version);

#ifdef __cplusplus
}
#endif
