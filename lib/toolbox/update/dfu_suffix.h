#pragma once

/*
 * The USB DFU 1.1 file suffix that firmware images carry: 16 bytes at the end of the file
 * (bcdDevice, idProduct, idVendor, bcdDFU 0x0100, "UFD", length 16, then dwCRC, all little
 * endian), dwCRC being the CRC-32 of everything before it with the preset and without the final
 * complement. An executable with bytes appended still runs, so the image is the executable
 * itself.
 *
 * Reentrant; the file calls block on storage (thread context).
 */

#include <storage.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_SUFFIX_LENGTH 16u
/** bcdDFU: the suffix version, 1.1. */
#define DFU_SUFFIX_BCD 0x0100u

typedef struct {
    uint16_t device;
    uint16_t product;
    uint16_t vendor;
} DfuSuffixIds;

/** The 16 suffix bytes for `crc_state` (the running CRC over the image, see
 * dfu_suffix_crc_update, continued over the suffix's first 12 bytes by this call). */
void dfu_suffix_make(const DfuSuffixIds* ids, uint32_t crc_state, uint8_t suffix[DFU_SUFFIX_LENGTH]);
/** Continues the suffix's CRC over `size` bytes; start with 0xFFFFFFFF. */
uint32_t dfu_suffix_crc_update(uint32_t crc_state, const void* data, size_t size);
/** Whether the file at `path` ends with a suffix whose signature, length, version and CRC hold. */
bool dfu_suffix_check_file(Storage* storage, const char* path);

#ifdef __cplusplus
}
#endif
