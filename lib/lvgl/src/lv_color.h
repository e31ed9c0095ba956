#pragma once

/*
 * Colours, opacities and pixel formats. Plain values; any thread.
 */

#include "lv_math.h"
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

typedef struct {
    uint16_t blue : 5;
    uint16_t green : 6;
    uint16_t red : 5;
} lv_color16_t;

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

/* Opacities at or below this count as fully transparent, at or above LV_OPA_MAX as covering. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)
#define LV_OPA_MIX3(a1, a2, a3) (((int32_t)(a1) * (a2) * (a3)) >> 16)

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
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
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED = 0x1A,
    LV_COLOR_FORMAT_RGB565_SWAPPED = 0x1B,
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888,
    LV_COLOR_FORMAT_NATIVE_WITH_ALPHA = LV_COLOR_FORMAT_ARGB8888,
} lv_color_format_t;

#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf)                                                        \
    ((cf) == LV_COLOR_FORMAT_I1 ? 2 : (cf) == LV_COLOR_FORMAT_I2 ? 4 : (cf) == LV_COLOR_FORMAT_I4 ? 16 \
                                                                   : (cf) == LV_COLOR_FORMAT_I8 ? 256 : 0)

/* Bits per pixel of a format; 0 for an unknown one. */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
/* Bytes per pixel, rounded up. */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
/* Whether the format carries opacity (alpha, indexed or alpha-only). */
bool lv_color_format_has_alpha(lv_color_format_t cf);

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

/* From 0xRRGGBB. */
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}
/* From 0xRGB: each digit doubled. */
lv_color_t lv_color_hex3(uint32_t c);

static inline lv_color_t lv_color_white(void) { return lv_color_make(0xFF, 0xFF, 0xFF); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0x00, 0x00, 0x00); }

static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
static inline bool lv_color32_eq(lv_color32_t a, lv_color32_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

/* 0xFFRRGGBB. */
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
/* RGB565 as a 16-bit word. */
static inline uint16_t lv_color_to_u16(lv_color_t c) {
    return (uint16_t)(((c.red & 0xF8) << 8) + ((c.green & 0xFC) << 3) + ((c.blue & 0xF8) >> 3));
}

static inline lv_color32_t lv_color_to_32(lv_color_t c, lv_opa_t opa) {
    lv_color32_t r;
    r.blue = c.blue;
    r.green = c.green;
    r.red = c.red;
    r.alpha = opa;
    return r;
}

static inline lv_color_t lv_color32_to_color(lv_color32_t c) { return lv_color_make(c.red, c.green, c.blue); }

/* Perceived brightness, 0..255: the grey an L8 display shows for the colour. */
static inline uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((uint16_t)(77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}
static inline uint8_t lv_color32_luminance(lv_color32_t c) {
    return (uint8_t)((uint16_t)(77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}

/* mix = 255 gives c1, 0 gives c2, values between blend the two. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* `fg` over `bg`, both with opacity. */
lv_color32_t lv_color_mix32(lv_color32_t fg, lv_color32_t bg);
/* lvl = 0 keeps the colour, 255 gives black. */
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
/* lvl = 0 keeps the colour, 255 gives white. */
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);

#ifdef __cplusplus
}
#endif
