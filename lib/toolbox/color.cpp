/*
 * Unpacks colour numbers into bytes by shifting, and packs grey bytes into nibbles. A text is
 * first parsed into a 0xRRGGBBAA number and then takes the same path as a number given directly.
 */
#include "color.h"

#include "strint.h"

#include <core/check.h>

#include <cstring>

Color color_hex_to_rgb(uint32_t hex) {
    vexo_check(hex < 0x1000000u);
    return Color{
        .b = static_cast<uint8_t>(hex),
        .g = static_cast<uint8_t>(hex >> 8),
        .r = static_cast<uint8_t>(hex >> 16),
        .a = 0xFF,
    };
}

// 0x11223344 gives r = 0x11, g = 0x22, b = 0x33, a = 0x44.
Color color_hexa_to_rgb(uint32_t hexa) {
    return Color{
        .b = static_cast<uint8_t>(hexa >> 8),
        .g = static_cast<uint8_t>(hexa >> 16),
        .r = static_cast<uint8_t>(hexa >> 24),
        .a = static_cast<uint8_t>(hexa),
    };
}

bool color_parse_hexa_string(const char* hexa, Color* out) {
    vexo_check(hexa != nullptr);
    vexo_check(out != nullptr);
    if(std::strlen(hexa) != 9) {
        return false;
    }
    uint32_t value = 0;
    if(strint_to_uint32(hexa + 1, nullptr, &value, 16) != StrintParseNoError) {
        return false;
    }
    *out = color_hexa_to_rgb(value);
    return true;
}

void color_buf_l8_to_l4(void* dst, const void* src, size_t size) {
    vexo_check(dst != nullptr);
    vexo_check(src != nullptr);
    auto* to = static_cast<uint8_t*>(dst);
    const auto* from = static_cast<const uint8_t*>(src);
    for(size_t i = 0; i < size / 2; i++) {
        // The pair 0x9C, 0x35 becomes 0x39: 0x30 from the second value, 0x9 from the first.
        to[i] = static_cast<uint8_t>((from[2 * i + 1] & 0xF0) | (from[2 * i] >> 4));
    }
}
