/*
 * Integer curves and colour arithmetic.
 */

#include "lv_internal.h"

namespace {

/* Resolution of the curve parameter t: 1.0 is 2^16. */
constexpr int64_t kT = 1 << 16;

/* One coordinate of the Bézier at t (0..kT), for control values p1, p2 on the 0..1024 scale and
 * the end point 1024; the result is scaled by kT^3. Fits in 64 bits for control values in the
 * int16_t range. */
int64_t bezier_at(int64_t t, int64_t p1, int64_t p2) {
    const int64_t u = kT - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * LV_BEZIER_VAL_MAX;
}

}  // namespace

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if(x <= 0) return 0;
    if(x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    /* x(t) rises monotonically for x1, x2 in 0..1024: find the last t with x(t) <= x. */
    const int64_t target = static_cast<int64_t>(x) * kT * kT * kT;
    int64_t lo = 0;
    int64_t hi = kT;
    while(hi - lo > 1) {
        int64_t mid = (lo + hi) / 2;
        if(bezier_at(mid, x1, x2) <= target) lo = mid;
        else hi = mid;
    }
    /* Between two neighbouring t the curve is as good as straight: interpolate y there. */
    const int64_t x_lo = bezier_at(lo, x1, x2);
    const int64_t x_hi = bezier_at(lo + 1, x1, x2);
    const int64_t y_lo = bezier_at(lo, y1, y2);
    const int64_t y_hi = bezier_at(lo + 1, y1, y2);
    int64_t frac = 0; /* 0..4096 */
    if(x_hi > x_lo) frac = ((target - x_lo) << 12) / (x_hi - x_lo);
    const int64_t y = y_lo + (((y_hi - y_lo) * frac) >> 12);
    const int64_t half = (kT * kT * kT) / 2;
    return static_cast<int32_t>((y + half) >> 48);
}

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if(max_in >= min_in) {
        if(x >= max_in) return max_out;
        if(x <= min_in) return min_out;
    }
    else {
        if(x <= max_in) return max_out;
        if(x >= min_in) return min_out;
    }
    const int64_t delta_in = static_cast<int64_t>(max_in) - min_in;
    const int64_t delta_out = static_cast<int64_t>(max_out) - min_out;
    return static_cast<int32_t>((static_cast<int64_t>(x) - min_in) * delta_out / delta_in + min_out);
}

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_AL88: return 16;
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        default: return 0;
    }
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    auto channel = [mix](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>((a * mix + b * (255 - mix) + 127) / 255);
    };
    return lv_color_make(channel(c1.red, c2.red), channel(c1.green, c2.green), channel(c1.blue, c2.blue));
}

lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }
