#include "dfu_suffix.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunk = 32 * 1024;
constexpr uint16_t kBcdDfu = 0x0100;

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
    put16(suffix + 6, kBcdDfu);
    suffix[8] = 'U';
    suffix[9] = 'F';
    suffix[10] = 'D';
    suffix[11] = DFU_SUFFIX_LENGTH;
    const uint32_t crc = dfu_suffix_crc_update(crc_state, suffix, 12);
    for(int i = 0; i < 4; i++) {
        suffix[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

bool dfu_suffix_check_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    bool valid = false;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if(size > DFU_SUFFIX_LENGTH) {
            auto* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
            uint32_t crc = 0xFFFFFFFFu;
            uint64_t left = size - 4;
            bool read = true;
            uint8_t tail[DFU_SUFFIX_LENGTH];
            while(left > 0 && read) {
                const size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
                read = storage_file_read(file, buffer, want) == want;
                crc = dfu_suffix_crc_update(crc, buffer, want);
                left -= want;
            }
            read = read && storage_file_seek(file, static_cast<uint32_t>(size - DFU_SUFFIX_LENGTH), true)
                   && storage_file_read(file, tail, DFU_SUFFIX_LENGTH) == DFU_SUFFIX_LENGTH;
            std::free(buffer);
            const uint32_t stored = tail[12] | tail[13] << 8 | tail[14] << 16 | static_cast<uint32_t>(tail[15]) << 24;
            valid = read && std::memcmp(tail + 8, "UFD", 3) == 0 && tail[11] == DFU_SUFFIX_LENGTH
                    && (tail[6] | tail[7] << 8) == kBcdDfu && stored == crc;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return valid;
}

} // extern "C"
