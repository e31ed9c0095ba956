/*
 * Integer maths: mapping, Bézier curves, and the percentage helpers of coordinates.
 */

#include "lv_internal.h"

namespace {

/* The curve works on 10-bit fixed point values, as the 0..1024 scale of its inputs. */
constexpr int kPrecision = LV_BEZIER_VAL_SHIFT;
constexpr int32_t kOne = 1 << kPrecision;
constexpr int kNewtonSteps = 8;

/* a*t^3 + b*t^2 + c*t in fixed point, evaluated Horner-style with a shift after each product. */
int32_t cubic_at(int32_t t, int32_t a, int32_t b, int32_t c) {
    int32_t v = (a * t) >> kPrecision;
    v = ((v + b) * t) >> kPrecision;
    return ((v + c) * t) >> kPrecision;
}

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

/* The parameter t at which the x polynomial reaches x: Newton's method first, bisection when it
 * does not settle. Close enough means within one step of the scale. */
int32_t solve_t(int32_t x, int32_t ax, int32_t bx, int32_t cx) {
    int32_t t = x;
    for(int i = 0; i < kNewtonSteps; i++) {
        const int32_t err = cubic_at(t, ax, bx, cx) - x;
        if(abs32(err) <= 1) return t;
        int32_t slope = (3 * ax * t) >> kPrecision;
        slope = ((slope + 2 * bx) * t) >> kPrecision;
        slope += cx;
        if(abs32(slope) <= 1) break;
        const int32_t step = static_cast<int32_t>((static_cast<int64_t>(err) * kOne) / slope);
        if(step == 0) break;
        t -= step;
    }
    int32_t lo = 0;
    int32_t hi = kOne;
    t = x;
    if(t < lo) return lo;
    if(t > hi) return hi;
    while(lo < hi) {
        const int32_t xs = cubic_at(t, ax, bx, cx);
        if(abs32(xs - x) <= 1) return t;
        if(x > xs) lo = t;
        else hi = t;
        t = (hi - lo) / 2 + lo;
        if(t == lo) return t;
    }
    return t;
}

}  // namespace

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if(x == 0 || x == LV_BEZIER_VAL_MAX) return x;
    /* The polynomial coefficients of the curve with its ends at 0 and 1. */
    const int32_t cx = 3 * x1;
    const int32_t bx = 3 * (x2 - x1) - cx;
    const int32_t ax = kOne - cx - bx;
    const int32_t cy = 3 * y1;
    const int32_t by = 3 * (y2 - y1) - cy;
    const int32_t ay = kOne - cy - by;
    return cubic_at(solve_t(x, ax, bx, cx), ay, by, cy);
}

int32_t lv_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3) {
    /* With the time's control points at 1/3 and 2/3 a cubic Bezier is this polynomial; the
     * falling curve (1024 to 0) is the rising one run backwards. */
    if(u0 == 0 && u3 == LV_BEZIER_VAL_MAX) return lv_cubic_bezier(t, 341, static_cast<int32_t>(u1), 683, u2);
    if(u0 == LV_BEZIER_VAL_MAX && u3 == 0) return lv_cubic_bezier(LV_BEZIER_VAL_MAX - t, 341, u2, 683, static_cast<int32_t>(u1));
    const int64_t s = t;
    const int64_t r = LV_BEZIER_VAL_MAX - t;
    const int64_t v = u0 * r * r * r + 3 * static_cast<int64_t>(u1) * s * r * r + 3 * u2 * s * s * r + u3 * s * s * s;
    return static_cast<int32_t>(v >> 30);
}

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if(max_in >= min_in && x >= max_in) return max_out;
    if(max_in >= min_in && x <= min_in) return min_out;
    if(max_in <= min_in && x <= max_in) return max_out;
    if(max_in <= min_in && x >= min_in) return min_out;
    const int64_t delta_in = static_cast<int64_t>(max_in) - min_in;
    const int64_t delta_out = static_cast<int64_t>(max_out) - min_out;
    return static_cast<int32_t>((static_cast<int64_t>(x) - min_in) * delta_out / delta_in + min_out);
}

int32_t lv_pct(int32_t x) { return LV_PCT(x); }

int32_t lv_pct_to_px(int32_t v, int32_t base) {
    if(LV_COORD_IS_PCT(v)) return static_cast<int32_t>(static_cast<int64_t>(base) * LV_COORD_GET_PCT(v) / 100);
    return v;
}
