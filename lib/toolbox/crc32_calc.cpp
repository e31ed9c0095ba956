#include "crc32_calc.h"

#include <core/check.h>

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 16> make_table() {
    std::array<uint32_t, 16> table = {};
    for(uint32_t i = 0; i < table.size(); i++) {
        uint32_t crc = i;
        for(int bit = 0; bit < 4; bit++) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kTable = make_table();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vexo_check(buffer != nullptr || size == 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ kTable[crc & 0x0Fu];
        crc = (crc >> 4) ^ kTable[crc & 0x0Fu];
    }
    return ~crc;
}
