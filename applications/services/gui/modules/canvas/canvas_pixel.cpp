/*
 * Writes one pixel into a draw buffer of whichever colour format its header names. The toolkit
 * finds the byte that holds the pixel, and a switch on the format then stores whole bytes directly
 * or, for formats under 8 bits a pixel, hands the value to pack, which leaves the neighbours in
 * that byte alone.
 */
#include "canvas_private.h"

#include <lvgl_private.h>

namespace {

// Sub-byte formats: `value` (already `bits` wide) into its place in the pixel's byte.
void pack(uint8_t* byte, int32_t x, uint32_t bits, uint8_t value) {
    // For x = 1 in a 2-bit format there are 4 pixels a byte, shift is 8 - 2 - 2 = 4 and mask is
    // 0x30, so value 1 becomes 0x10.
    const uint32_t per_byte = 8 / bits;
    const uint32_t shift = 8 - bits - (static_cast<uint32_t>(x) % per_byte) * bits;
    const uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
    *byte = static_cast<uint8_t>((*byte & ~mask) | ((value << shift) & mask));
}

} // namespace

void canvas_buffer_set_pixel(lv_draw_buf_t* buffer, int32_t x, int32_t y, Color color) {
    const auto cf = static_cast<lv_color_format_t>(buffer->header.cf);
    auto* px = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buffer, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    const lv_color_t rgb = lv_color_make(color.r, color.g, color.b);
    switch (cf) {
    case LV_COLOR_FORMAT_L8:
        px[0] = lv_color_luminance(rgb);
        break;
    case LV_COLOR_FORMAT_A8:
        px[0] = LV_OPA_COVER;
        break;
    case LV_COLOR_FORMAT_RGB888:
        px[0] = color.b;
        px[1] = color.g;
        px[2] = color.r;
        break;
    case LV_COLOR_FORMAT_ARGB8888:
    case LV_COLOR_FORMAT_XRGB8888:
        px[0] = color.b;
        px[1] = color.g;
        px[2] = color.r;
        px[3] = LV_OPA_COVER;
        break;
    case LV_COLOR_FORMAT_RGB565: {
        // Stored low byte first, whatever the processor's own byte order.
        const uint16_t value = lv_color_to_u16(rgb);
        px[0] = static_cast<uint8_t>(value & 0xFF);
        px[1] = static_cast<uint8_t>(value >> 8);
        break;
    }
    case LV_COLOR_FORMAT_AL88:
        px[0] = lv_color_luminance(rgb);
        px[1] = LV_OPA_COVER;
        break;
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_I4: {
        const uint32_t bits = lv_color_format_get_bpp(cf);
        // px is already the byte containing x, so pack needs x only for the position inside it.
        pack(px, x, bits, static_cast<uint8_t>(color.b & ((1u << bits) - 1)));
        break;
    }
    case LV_COLOR_FORMAT_I8:
        px[0] = color.b;
        break;
    case LV_COLOR_FORMAT_A1:
    case LV_COLOR_FORMAT_A2:
    case LV_COLOR_FORMAT_A4: {
        const uint32_t bits = lv_color_format_get_bpp(cf);
        pack(px, x, bits, static_cast<uint8_t>((1u << bits) - 1));
        break;
    }
    default:
        break;
    }
}
