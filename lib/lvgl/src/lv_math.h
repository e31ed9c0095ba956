#pragma once

/*
 * The integer curve that animation paths use. Pure functions; any thread.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bézier values live on a 0..1024 scale: 1024 stands for 1.0. */
#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1 << LV_BEZIER_VAL_SHIFT)
#define LV_BEZIER_VAL_FLOAT(f) ((int32_t)((f) * LV_BEZIER_VAL_MAX))

/*
 * The y value of the cubic Bézier through (0, 0), (x1, y1), (x2, y2) and (1024, 1024) at the
 * point whose x value is `x`; all on the 0..1024 scale. x1 and x2 must lie in 0..1024 so that
 * the curve is a function of x; y1 and y2 may leave that range, which makes the curve overshoot.
 * `x` outside 0..1024 is clamped.
 */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/* Linear map of x from [min_in, max_in] to [min_out, max_out], clamped to the input range. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

#ifdef __cplusplus
}
#endif
