#pragma once

/*
 * Colours, opacities and pixel formats. Plain values; any thread.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A 24-bit colour; the byte order is the one of RGB888 pixels (blue first). */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* A colour with opacity; the byte order is the one of ARGB8888 pixels (blue first). */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

typedef uint8_t lv_opa_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

/* Opacities at or below this count as fully transparent, at or above the next as covering. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB565,
} lv_color_format_t;

/* Bits per pixel of a format; 0 for an unknown one. */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

/* From 0xRRGGBB. */
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
}

static inline lv_color_t lv_color_white(void) { return lv_color_make(0xFF, 0xFF, 0xFF); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0x00, 0x00, 0x00); }

static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}

static inline lv_color32_t lv_color_to_32(lv_color_t c, lv_opa_t opa) {
    lv_color32_t r;
    r.blue = c.blue;
    r.green = c.green;
    r.red = c.red;
    r.alpha = opa;
    return r;
}

/* Perceived brightness, 0..255 (the grey an L8 display shows for the colour). */
static inline uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((c.red * 77u + c.green * 151u + c.blue * 28u) >> 8);
}

/* mix = 255 gives c1, 0 gives c2, values between blend the two. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* lvl = 0 keeps the colour, 255 gives black. */
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
/* lvl = 0 keeps the colour, 255 gives white. */
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);

#ifdef __cplusplus
}
#endif
