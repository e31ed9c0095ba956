#pragma once

/*
 * Bytes as hex text, for digests, identities and keys in logs and replies.
 *
 * Reentrant; thread context (the string may grow on the heap). A NULL `out`, or NULL `bytes`
 * with a non-zero length, stops the system.
 */

#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** `out` = every byte as two lower-case hex digits: {0x00, 0xAB} gives "00ab". */
void hex_bytes_to_string(const uint8_t* bytes, size_t length, VexoString* out);

#ifdef __cplusplus
}
#endif
