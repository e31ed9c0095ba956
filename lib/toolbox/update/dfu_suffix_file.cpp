/*
 * Checks a file's suffix by streaming all but its last four bytes through the running CRC, then
 * seeking back to read the last 16 bytes and comparing their fields. A failed open, a short read
 * or a wrong field gives false.
 */
#include "dfu_suffix.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunk = 32 * 1024;


} // namespace

extern "C" {

bool dfu_suffix_check_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    bool valid = false;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        // A file of 16 bytes or fewer has no image in front of a suffix.
        if(size > DFU_SUFFIX_LENGTH) {
            auto* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
            uint32_t crc = 0xFFFFFFFFu;
            // The stored CRC does not cover itself: a 3016-byte file is summed over 3012 bytes,
            // and its suffix starts at 3000.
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
                    && (tail[6] | tail[7] << 8) == DFU_SUFFIX_BCD && stored == crc;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return valid;
}

} // extern "C"
