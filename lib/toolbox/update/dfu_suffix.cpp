/*
 * Builds the 16-byte suffix in the caller's buffer, low byte first in each number. The caller runs
 * the CRC over the image first and the make call continues that state, so the bytes must be summed
 * in file order.
 */
#include "dfu_suffix.h"

#include <zlib.h>

#include <cstring>

namespace {


void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

extern "C" {

uint32_t dfu_suffix_crc_update(uint32_t crc_state, const void* data, size_t size) {
    // zlib's CRC complements before and after; the suffix's keeps the raw register.
    return ~static_cast<uint32_t>(crc32(~crc_state, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

void dfu_suffix_make(const DfuSuffixIds* ids, uint32_t crc_state, uint8_t suffix[DFU_SUFFIX_LENGTH]) {
    put16(suffix, ids->device);
    put16(suffix + 2, ids->product);
    put16(suffix + 4, ids->vendor);
    put16(suffix + 6, DFU_SUFFIX_BCD);
    suffix[8] = 'U';
    suffix[9] = 'F';
    suffix[10] = 'D';
    suffix[11] = DFU_SUFFIX_LENGTH;
    // Bytes 0 to 11 must be final here: the checksum covers them but not itself.
    const uint32_t crc = dfu_suffix_crc_update(crc_state, suffix, 12);
    for(int i = 0; i < 4; i++) {
        suffix[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

} // extern "C"
