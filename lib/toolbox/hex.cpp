/*
 * Replaces the caller's string with hex text, high nibble first: 0xAB picks digit 10, 'a', and
 * then digit 11, 'b'.
 */
#include "hex.h"

#include <core/check.h>

void hex_bytes_to_string(const uint8_t* bytes, size_t length, VexoString* out) {
    vexo_check(out != nullptr);
    vexo_check(bytes != nullptr || length == 0);
    static constexpr char kDigits[] = "0123456789abcdef";
    vexo_string_left(out, 0);
    vexo_string_reserve(out, 2 * length + 1);
    for(size_t i = 0; i < length; i++) {
        vexo_string_push_back(out, kDigits[bytes[i] >> 4]);
        vexo_string_push_back(out, kDigits[bytes[i] & 0x0F]);
    }
}
