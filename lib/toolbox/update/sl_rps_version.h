#pragma once

/*
 * The co-processor firmware's version record and the text the updater compares
 * ("17.2.9.0.5.0.3": chip and ROM ids in hex, then major, minor, security, patch, customer,
 * build). Reentrant; thread context (the text grows on the heap).
 */

#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

/** Replaces `out` with the version's text. */
void sl_rps_format_nwp_version(VexoString* out, const SlRpsNwpVersion* version);

#ifdef __cplusplus
}
#endif
