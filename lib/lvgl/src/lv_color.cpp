/*
 * Colour arithmetic and pixel-format properties.
 */

#include "lv_internal.h"

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565_SWAPPED:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_RGB565A8: return 16; /* the colour plane; the alpha plane follows it */
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        // Zero also covers the raw formats, whose pixel size isn't known from the format alone.
        // Callers that divide by a size or stride derived from it must check for zero.
        default: return 0;
    }
}

// Adding 7 before the shift rounds up: 1 bit gives 8 >> 3 = 1 byte, 24 bits give 31 >> 3 = 3, and
// an unknown format stays 0.
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return (lv_color_format_get_bpp(cf) + 7) >> 3; }

bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return true;
        default: return false;
    }
}

lv_color_t lv_color_hex3(uint32_t c) {
    // Each digit is copied into both halves of its byte, so 0xF80 becomes red 0xFF, green 0x88,
    // blue 0x00. The mask drops the higher digits left over from the shift.
    const auto d = [](uint32_t v) { return static_cast<uint8_t>((v & 0xF) | ((v & 0xF) << 4)); };
    return lv_color_make(d(c >> 8), d(c >> 4), d(c));
}

// The weights `mix` and `inv` add up to 255, so a weighted sum is at most 255 * 255 before the
// rounding offset. Red 200 over 100 with mix 51 gives (200 * 51 + 100 * 204) / 255 = 120.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    const uint32_t inv = 255u - mix;
    lv_color_t r;
    r.red = static_cast<uint8_t>(LV_UDIV255(c1.red * mix + c2.red * inv + LV_COLOR_MIX_ROUND_OFS));
    r.green = static_cast<uint8_t>(LV_UDIV255(c1.green * mix + c2.green * inv + LV_COLOR_MIX_ROUND_OFS));
    r.blue = static_cast<uint8_t>(LV_UDIV255(c1.blue * mix + c2.blue * inv + LV_COLOR_MIX_ROUND_OFS));
    return r;
}

lv_color32_t lv_color_mix32(lv_color32_t fg, lv_color32_t bg) {
    if(fg.alpha >= LV_OPA_MAX) {
        // A covering foreground replaces the colour only; the opacity of the background is kept,
        // as it is in the blend below.
        fg.alpha = bg.alpha;
        return fg;
    }
    if(fg.alpha <= LV_OPA_MIN) return bg;
    const uint32_t inv = 255u - fg.alpha;
    // The shift divides by 256 rather than 255, so results can come out slightly lower: 255 over
    // 255 at alpha 128 gives 65025 >> 8 = 254. The two early returns keep the near-opaque and
    // near-transparent cases exact.
    bg.red = static_cast<uint8_t>((fg.red * fg.alpha + bg.red * inv) >> 8);
    bg.green = static_cast<uint8_t>((fg.green * fg.alpha + bg.green * inv) >> 8);
    bg.blue = static_cast<uint8_t>((fg.blue * fg.alpha + bg.blue * inv) >> 8);
    return bg;
}

lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }
