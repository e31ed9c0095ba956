/*
 * Area and point helpers.
 */

#include "lv_internal.h"

// Computes sizes, moves, unions, hit tests and alignments on rectangles whose right and bottom
// edges are inclusive. A width of 10 at x1 = 5 therefore ends at x2 = 14, which is why sizes carry
// a 1 that is added or taken away. The functions work only on the values passed in and share no
// state. Rounded containment builds on the point test, and aligning combines lv_align_point with
// lv_area_set_pos.
void lv_area_set_width(lv_area_t* area, int32_t w) { area->x2 = area->x1 + w - 1; }

void lv_area_set_height(lv_area_t* area, int32_t h) { area->y2 = area->y1 + h - 1; }

void lv_area_set_pos(lv_area_t* area, int32_t x, int32_t y) {
    // Both sizes are read before x1 and y1 change, since they are derived from the corners about
    // to be overwritten.
    const int32_t w = lv_area_get_width(area);
    const int32_t h = lv_area_get_height(area);
    area->x1 = x;
    area->y1 = y;
    lv_area_set_width(area, w);
    lv_area_set_height(area, h);
}

uint32_t lv_area_get_size(const lv_area_t* area) {
    return static_cast<uint32_t>(lv_area_get_width(area)) * static_cast<uint32_t>(lv_area_get_height(area));
}

// The width grows by twice w_extra and the height by twice h_extra; negative amounts shrink the
// area.
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra) {
    area->x1 -= w_extra;
    area->x2 += w_extra;
    area->y1 -= h_extra;
    area->y2 += h_extra;
}

void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs) {
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

void lv_area_join(lv_area_t* a_res_p, const lv_area_t* a1_p, const lv_area_t* a2_p) {
    // The result is built in a local, so a_res_p may be the same area as either input.
    lv_area_t r;
    r.x1 = LV_MIN(a1_p->x1, a2_p->x1);
    r.y1 = LV_MIN(a1_p->y1, a2_p->y1);
    r.x2 = LV_MAX(a1_p->x2, a2_p->x2);
    r.y2 = LV_MAX(a1_p->y2, a2_p->y2);
    *a_res_p = r;
}

namespace {

/* Whether p lies in the circle of radius r around (cx, cy). */
bool in_circle(int32_t cx, int32_t cy, int32_t r, int32_t px, int32_t py) {
    // The squares are computed in 64 bits because large coordinate distances would overflow 32
    // bits when squared.
    const int64_t dx = px - cx;
    const int64_t dy = py - cy;
    return dx * dx + dy * dy <= static_cast<int64_t>(r) * r;
}

}  // namespace

// The bounding box is tested first, then only points in a corner square are checked against that
// corner's circle. In an area of 0..99 by 0..39 with radius 50, the radius becomes 20. The point
// (2, 2) is then 18 away from the centre (20, 20) on both axes, and 648 exceeds 400, so it is
// outside.
bool lv_area_is_point_on(const lv_area_t* a_p, const lv_point_t* p_p, int32_t radius) {
    if(p_p->x < a_p->x1 || p_p->x > a_p->x2 || p_p->y < a_p->y1 || p_p->y > a_p->y2) return false;
    if(radius <= 0) return true;
    // Half the shorter side is the largest radius at which opposite corners do not overlap.
    const int32_t max_r = LV_MIN(lv_area_get_width(a_p), lv_area_get_height(a_p)) / 2;
    radius = LV_MIN(radius, max_r);
    const bool left = p_p->x < a_p->x1 + radius;
    const bool right = p_p->x > a_p->x2 - radius;
    const bool top = p_p->y < a_p->y1 + radius;
    const bool bottom = p_p->y > a_p->y2 - radius;
    // A point beside only one edge, or none, is away from the rounded corners.
    if(!(left || right) || !(top || bottom)) return true;
    const int32_t cx = left ? a_p->x1 + radius : a_p->x2 - radius;
    const int32_t cy = top ? a_p->y1 + radius : a_p->y2 - radius;
    return in_circle(cx, cy, radius, p_p->x, p_p->y);
}

// Edges are inclusive, so areas sharing a single row or column of pixels overlap.
bool lv_area_is_on(const lv_area_t* a1_p, const lv_area_t* a2_p) {
    return a1_p->x1 <= a2_p->x2 && a1_p->x2 >= a2_p->x1 && a1_p->y1 <= a2_p->y2 && a1_p->y2 >= a2_p->y1;
}

bool lv_area_is_in(const lv_area_t* ain_p, const lv_area_t* aholder_p, int32_t radius) {
    if(ain_p->x1 < aholder_p->x1 || ain_p->y1 < aholder_p->y1 || ain_p->x2 > aholder_p->x2 ||
       ain_p->y2 > aholder_p->y2)
        return false;
    if(radius <= 0) return true;
    // Testing four corners is enough: a rounded rectangle is convex, so it holds everything
    // between points it holds.
    const lv_point_t corners[4] = {{ain_p->x1, ain_p->y1}, {ain_p->x2, ain_p->y1}, {ain_p->x1, ain_p->y2},
                                   {ain_p->x2, ain_p->y2}};
    for(const lv_point_t& p : corners) {
        if(!lv_area_is_point_on(aholder_p, &p, radius)) return false;
    }
    return true;
}

bool lv_area_is_out(const lv_area_t* aout_p, const lv_area_t* aholder_p, int32_t radius) {
    // Strict comparisons match the inclusive edges: an area starting at the holder's x2 still
    // shares a column with it.
    if(aout_p->x2 < aholder_p->x1 || aout_p->y2 < aholder_p->y1 || aout_p->x1 > aholder_p->x2 ||
       aout_p->y1 > aholder_p->y2)
        return true;
    if(radius <= 0) return false;
    const lv_point_t corners[4] = {{aout_p->x1, aout_p->y1}, {aout_p->x2, aout_p->y1}, {aout_p->x1, aout_p->y2},
                                   {aout_p->x2, aout_p->y2}};
    for(const lv_point_t& p : corners) {
        if(lv_area_is_point_on(aholder_p, &p, radius)) return false;
    }
    return true;
}

bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b) {
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y) {
    const int32_t bw = lv_area_get_width(base);
    const int32_t bh = lv_area_get_height(base);
    const int32_t w = lv_area_get_width(to_align);
    const int32_t h = lv_area_get_height(to_align);
    // The point is relative to the base's top-left corner, so the base position is added
    // afterwards.
    lv_point_t p = lv_align_point(align, bw, bh, w, h);
    lv_area_set_pos(to_align, base->x1 + p.x + ofs_x, base->y1 + p.y + ofs_y);
}

// Works from sizes alone. Each half is rounded down separately: a width of 31 centred in 100 lands
// at 50 - 15 = 35, not 34.
lv_point_t lv_align_point(lv_align_t align, int32_t bw, int32_t bh, int32_t w, int32_t h) {
    lv_point_t p = {0, 0};
    switch(align) {
        case LV_ALIGN_CENTER: p = {bw / 2 - w / 2, bh / 2 - h / 2}; break;
        case LV_ALIGN_TOP_LEFT: break;
        case LV_ALIGN_TOP_MID: p = {bw / 2 - w / 2, 0}; break;
        case LV_ALIGN_TOP_RIGHT: p = {bw - w, 0}; break;
        case LV_ALIGN_BOTTOM_LEFT: p = {0, bh - h}; break;
        case LV_ALIGN_BOTTOM_MID: p = {bw / 2 - w / 2, bh - h}; break;
        case LV_ALIGN_BOTTOM_RIGHT: p = {bw - w, bh - h}; break;
        case LV_ALIGN_LEFT_MID: p = {0, bh / 2 - h / 2}; break;
        case LV_ALIGN_RIGHT_MID: p = {bw - w, bh / 2 - h / 2}; break;
        // An offset of -h puts the last row at -1, directly above the base's first row.
        case LV_ALIGN_OUT_TOP_LEFT: p = {0, -h}; break;
        case LV_ALIGN_OUT_TOP_MID: p = {bw / 2 - w / 2, -h}; break;
        case LV_ALIGN_OUT_TOP_RIGHT: p = {bw - w, -h}; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: p = {0, bh}; break;
        case LV_ALIGN_OUT_BOTTOM_MID: p = {bw / 2 - w / 2, bh}; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: p = {bw - w, bh}; break;
        case LV_ALIGN_OUT_LEFT_TOP: p = {-w, 0}; break;
        case LV_ALIGN_OUT_LEFT_MID: p = {-w, bh / 2 - h / 2}; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: p = {-w, bh - h}; break;
        case LV_ALIGN_OUT_RIGHT_TOP: p = {bw, 0}; break;
        case LV_ALIGN_OUT_RIGHT_MID: p = {bw, bh / 2 - h / 2}; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: p = {bw, bh - h}; break;
        // Any other alignment keeps the offset (0, 0), the same as top left.
        default: break;
    }
    return p;
}
