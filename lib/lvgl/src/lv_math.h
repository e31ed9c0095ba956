#pragma once

/*
 * Integer maths of the toolkit: mapping and the Bézier curves of animation paths. Pure
 * functions; any thread.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
/* x / 255 for 0 <= x <= 255 * 255 + 255, without a division. */
#define LV_UDIV255(x) (((x) * 0x8081U) >> 0x17)

/* Bézier values live on a 0..1024 scale: 1024 stands for 1.0. */
#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1L << LV_BEZIER_VAL_SHIFT)
#define LV_BEZIER_VAL_FLOAT(f) ((int32_t)((f) * LV_BEZIER_VAL_MAX))

/*
 * The y value of the cubic Bézier through (0, 0), (x1, y1), (x2, y2) and (1024, 1024) at the
 * point whose x value is `x`; all on the 0..1024 scale. y1 and y2 may leave that range, which
 * makes the curve overshoot.
 */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* The Bézier with control values u1, u2 at a third and two thirds of t (0..1024); u0 and u3
 * are ignored, the ends being 0 and 1024. */
int32_t lv_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3);

/* Linear map of x from [min_in, max_in] to [min_out, max_out], clamped to the input range. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

#ifdef __cplusplus
}
#endif
