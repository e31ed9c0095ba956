#pragma once

/*
 * CRC-32 (the one zlib, PNG and Ethernet use: reflected polynomial 0xEDB88320, preset and final
 * complement) of memory. "123456789" gives 0xCBF43926.
 *
 * It works four bits at a time from a 64-byte table: the whole code fits in a cache line or
 * two, at the price of speed against a byte-wide 1-KiB table.
 *
 * Reentrant; any thread or interrupt context; nothing blocks or allocates. A NULL buffer with a
 * non-zero size stops the system.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The CRC-32 of `buffer` continued from `crc`: pass 0 to start, or a previous result to extend
 * it, so crc32_calc_buffer(crc32_calc_buffer(0, a, n), b, m) is the CRC of a followed by b. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
