#include "crc32_calc.h"

#include <core/check.h>

#include <zlib.h>

#include <limits>

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vexo_check(buffer != nullptr || size == 0);
    // zlib answers a NULL buffer with its initial value rather than the CRC it was given.
    if(size == 0) {
        return crc;
    }
    // crc32_z takes zlib's own size type, which may be narrower than size_t.
    const auto* bytes = static_cast<const Bytef*>(buffer);
    uLong sum = crc;
    while(size > 0) {
        const size_t piece = size < std::numeric_limits<z_size_t>::max() ? size : std::numeric_limits<z_size_t>::max();
        sum = crc32_z(sum, bytes, static_cast<z_size_t>(piece));
        bytes += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(sum);
}
