#pragma once

/*
 * CRC-32 (the one zlib, PNG and Ethernet use: reflected polynomial 0xEDB88320, preset and final
 * complement) of memory and of files. "123456789" gives 0xCBF43926.
 *
 * The sum is zlib's crc32, which gives the same values as a four-bit table would and runs many
 * times faster; frames, images and update images are summed through it.
 *
 * crc32_calc_buffer is reentrant, for any thread or interrupt context, and neither blocks nor
 * allocates. crc32_calc_file runs in thread context and blocks on storage requests. A NULL
 * buffer with a non-zero size stops the system.
 */

#include <storage.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The CRC-32 of `buffer` continued from `crc`: pass 0 to start, or a previous result to extend
 * it, so crc32_calc_buffer(crc32_calc_buffer(0, a, n), b, m) is the CRC of a followed by b. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/** Progress of crc32_calc_file in whole percent, on the caller's thread. */
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/** The CRC-32 of the whole of an open file, read from its start in 512-byte chunks; the file is
 * left at the position where reading stopped. `progress_cb` (may be NULL) is called after every
 * chunk that ends on a multiple of 512 bytes. A read error ends the sum early: check the file's
 * error afterwards. A closed file, or one that cannot seek to 0, stops the system. */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
