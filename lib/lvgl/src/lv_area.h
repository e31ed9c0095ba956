#pragma once

/*
 * Areas and points: plain values; any thread.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline int32_t lv_area_get_width(const lv_area_t* a) { return a->x2 - a->x1 + 1; }
static inline int32_t lv_area_get_height(const lv_area_t* a) { return a->y2 - a->y1 + 1; }
static inline void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}
static inline void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }
/* Keeps x1 and changes x2. */
void lv_area_set_width(lv_area_t* area, int32_t w);
/* Keeps y1 and changes y2. */
void lv_area_set_height(lv_area_t* area, int32_t h);
/* Moves the area so that its top-left corner is at x, y. */
void lv_area_set_pos(lv_area_t* area, int32_t x, int32_t y);
uint32_t lv_area_get_size(const lv_area_t* area);
/* Grows the area by w_extra on the left and right and h_extra on the top and bottom. */
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
/* The common part of a1 and a2 in res_p; false when they do not overlap. */
static inline bool lv_area_intersect(lv_area_t* res_p, const lv_area_t* a1_p, const lv_area_t* a2_p) {
    lv_area_t r;
    r.x1 = a1_p->x1 > a2_p->x1 ? a1_p->x1 : a2_p->x1;
    r.y1 = a1_p->y1 > a2_p->y1 ? a1_p->y1 : a2_p->y1;
    r.x2 = a1_p->x2 < a2_p->x2 ? a1_p->x2 : a2_p->x2;
    r.y2 = a1_p->y2 < a2_p->y2 ? a1_p->y2 : a2_p->y2;
    *res_p = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}
/* The bounding box of a1 and a2. */
void lv_area_join(lv_area_t* a_res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
/* Whether the point lies in the area, its rounded corners (radius) excluded. */
bool lv_area_is_point_on(const lv_area_t* a_p, const lv_point_t* p_p, int32_t radius);
/* Whether the two areas overlap. */
bool lv_area_is_on(const lv_area_t* a1_p, const lv_area_t* a2_p);
/* Whether ain lies entirely in aholder, also with aholder's corners rounded by radius. */
bool lv_area_is_in(const lv_area_t* ain_p, const lv_area_t* aholder_p, int32_t radius);
/* Whether aout lies entirely outside aholder (rounded by radius). */
bool lv_area_is_out(const lv_area_t* aout_p, const lv_area_t* aholder_p, int32_t radius);
bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b);
/* Places `to_align` by `align` (the outside alignments beside it) against `base`, then offsets it. */
void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y);

static inline void lv_point_set(lv_point_t* p, int32_t x, int32_t y) {
    p->x = x;
    p->y = y;
}

#ifdef __cplusplus
}
#endif
