#pragma once

/*
 * Colour values: 0xRRGGBB and 0xRRGGBBAA numbers and "#RRGGBBAA" texts into a Color, and 8-bit
 * grey pixels packed into the 4-bit pairs of the grey-scale display.
 *
 * Reentrant; any thread; nothing blocks or allocates. NULL pointers and a 0xRRGGBB value of
 * 0x1000000 or more stop the system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** As a little-endian 32-bit word a Color reads 0xAARRGGBB. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

/** 0xRRGGBB, opaque (a = 0xFF). */
Color color_hex_to_rgb(uint32_t hex);

/** 0xRRGGBBAA. */
Color color_hexa_to_rgb(uint32_t hexa);

/**
 * A text of exactly 9 characters: the first is skipped unexamined (by convention "#"), the other
 * eight are read as a hex number (an "0x" after the first character is accepted). The number
 * ends at the first character that is not a hex digit, so only a leading digit is required:
 * "#F" followed by seven other characters reads as 0x0000000F. False, with `out` untouched, for
 * any other length or when no digit follows the first character.
 */
bool color_parse_hexa_string(const char* hexa, Color* out);

/** Packs `size` 8-bit grey values into `size` / 2 bytes: the first pixel of each pair goes into
 * the low nibble, the second into the high nibble (each from its value's high nibble); an odd
 * last value is dropped. `dst` and `src` must not overlap. */
void color_buf_l8_to_l4(void* dst, const void* src, size_t size);

#ifdef __cplusplus
}
#endif
