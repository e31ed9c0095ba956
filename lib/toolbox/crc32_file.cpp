/*
 * Computes the CRC-32 of a whole open file by rewinding it and feeding it chunk by chunk through
 * crc32_calc_buffer, each result seeding the next call.
 */
#include "crc32_calc.h"

#include <core/check.h>

#include <cstdlib>

namespace {

constexpr size_t kChunk = 512;

} // namespace

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    vexo_check(file != nullptr);
    vexo_check(storage_file_is_open(file));
    vexo_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    auto* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
    uint32_t crc = 0;
    uint64_t position = 0;
    while(position < size) {
        const size_t read = storage_file_read(file, buffer, kChunk);
        if(read == 0) {
            break;
        }
        crc = crc32_calc_buffer(crc, buffer, read);
        position += read;
        // Only whole multiples of kChunk report: a 1300-byte file calls back with 39 after 512
        // bytes and 78 after 1024, and the last 276 bytes bring no call.
        if(progress_cb != nullptr && position % kChunk == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
    }
    std::free(buffer);
    return crc;
}
