/*
 * Filled rectangles (plain, rounded, with horizontal or vertical gradients) and borders.
 * Rounded rows are drawn through a mask line by line, top and bottom together; the rows between
 * the corners in one go.
 */

#include "lv_draw_sw_blend.h"

namespace {

// The width in pixels of the straight middle part below which border_complex no longer draws it
// separately from the corners.
constexpr int32_t kSplitLimit = 50;

/* The colours and opacities of a gradient `size` pixels long. */
struct Gradient {
    // Both arrays live in the scratch slots 1 and 2. They are not freed by the user of the
    // gradient and stay valid only until the same slots are requested again.
    uint8_t* rgb; /* RGB888, blue first */
    lv_opa_t* opa;
};

// Finds the colour and opacity at pixel `frac` of a gradient `range` pixels long. At least one
// stop is required, and the stops must be in ascending order for the search to pick the right
// pair.
void grad_color(const lv_grad_dsc_t* dsc, int32_t range, int32_t frac, uint8_t* out_bgr, lv_opa_t* out_opa) {
    const int32_t last = dsc->stops_count - 1;
    // Stop positions are fractions of 256: position 255 on a range of 100 becomes 25500 >> 8 = 99,
    // the last pixel.
    int32_t min_pos = (dsc->stops[0].frac * range) >> 8;
    if(frac <= min_pos) {
        out_bgr[0] = dsc->stops[0].color.blue;
        out_bgr[1] = dsc->stops[0].color.green;
        out_bgr[2] = dsc->stops[0].color.red;
        *out_opa = dsc->stops[0].opa;
        return;
    }
    int32_t max_pos = (dsc->stops[last].frac * range) >> 8;
    // Past the last stop its colour continues. With a single stop, this return or the one above
    // always applies, so the search below has at least two stops.
    if(frac >= max_pos) {
        out_bgr[0] = dsc->stops[last].color.blue;
        out_bgr[1] = dsc->stops[last].color.green;
        out_bgr[2] = dsc->stops[last].color.red;
        *out_opa = dsc->stops[last].opa;
        return;
    }
    int32_t found = 1;
    for(int32_t i = 1; i <= last; i++) {
        // The first stop at or after the pixel ends the pair. The pixel lies strictly after the
        // stop before it, so the distance `d` is at least 1 and the division below cannot be by
        // zero, even if two stops share a position.
        if(frac <= ((dsc->stops[i].frac * range) >> 8)) {
            found = i;
            break;
        }
    }
    const lv_color_t one = dsc->stops[found - 1].color;
    const lv_color_t two = dsc->stops[found].color;
    min_pos = (dsc->stops[found - 1].frac * range) >> 8;
    max_pos = (dsc->stops[found].frac * range) >> 8;
    const int32_t d = max_pos - min_pos;
    // The weight of the second stop, 0..255. Between positions 0 and 99, pixel 33 gives 33 * 255 /
    // 99 = 85, a third of the way.
    const uint32_t mix = static_cast<uint32_t>(((frac - min_pos) * 255) / d) & 0xFF;
    const uint32_t imix = 255 - mix;
    out_bgr[0] = static_cast<uint8_t>(LV_UDIV255(two.blue * mix + one.blue * imix));
    out_bgr[1] = static_cast<uint8_t>(LV_UDIV255(two.green * mix + one.green * imix));
    out_bgr[2] = static_cast<uint8_t>(LV_UDIV255(two.red * mix + one.red * imix));
    *out_opa = static_cast<lv_opa_t>(LV_UDIV255(dsc->stops[found].opa * mix + dsc->stops[found - 1].opa * imix));
}

// Calculates every position of the gradient in advance, so that drawing only looks values up.
// Returns false if memory is short, and the caller then draws nothing.
bool make_gradient(const lv_grad_dsc_t* dsc, int32_t size, Gradient* g) {
    g->rgb = static_cast<uint8_t*>(lv_draw_sw_scratch(1, static_cast<size_t>(size) * 3));
    g->opa = static_cast<lv_opa_t*>(lv_draw_sw_scratch(2, static_cast<size_t>(size)));
    if(!g->rgb || !g->opa) return false;
    for(int32_t i = 0; i < size; i++) grad_color(dsc, size, i, g->rgb + i * 3, g->opa + i);
    return true;
}

// The table holds blue first while lv_color_make takes red first, hence the reversed indices.
lv_color_t grad_at(const Gradient& g, int32_t i) { return lv_color_make(g.rgb[i * 3 + 2], g.rgb[i * 3 + 1], g.rgb[i * 3]); }

// A border with square corners, drawn as up to four plain strips without a mask. A side is left
// out where the inner rectangle reaches beyond the outer one.
void border_simple(lv_draw_task_t* t, const lv_area_t* outer, const lv_area_t* inner, lv_color_t color, lv_opa_t opa) {
    const bool top = outer->y1 <= inner->y1;
    const bool bottom = outer->y2 >= inner->y2;
    const bool left = outer->x1 <= inner->x1;
    const bool right = outer->x2 >= inner->x2;
    LvBlendDsc d = {};
    d.color = color;
    d.opa = opa;
    lv_area_t a;
    d.blend_area = &a;
    if(top) {
        a = {outer->x1, outer->y1, outer->x2, inner->y1 - 1};
        lv_draw_sw_blend(t, &d);
    }
    if(bottom) {
        a = {outer->x1, inner->y2 + 1, outer->x2, outer->y2};
        lv_draw_sw_blend(t, &d);
    }
    if(left) {
        // The side strips stop where the top and bottom strips begin, since pixels blended twice
        // would show darker corners at partial opacity. For 100 x 50 pixels and width 5, the top
        // covers rows 0..4 and the left side rows 5..44.
        a = {outer->x1, top ? inner->y1 : outer->y1, inner->x1 - 1, bottom ? inner->y2 : outer->y2};
        lv_draw_sw_blend(t, &d);
    }
    if(right) {
        a = {inner->x2 + 1, top ? inner->y1 : outer->y1, outer->x2, bottom ? inner->y2 : outer->y2};
        lv_draw_sw_blend(t, &d);
    }
}

// A border with rounded corners: straight parts are filled without a mask, and the corner rows go
// through a mask that keeps what is inside the outer shape and outside the inner one.
void border_complex(lv_draw_task_t* t, const lv_area_t* outer_area, const lv_area_t* inner_area, int32_t rout,
                    int32_t rin, lv_color_t color, lv_opa_t opa) {
    lv_area_t draw_area;
    if(!lv_area_intersect(&draw_area, outer_area, &t->clip_area)) return;
    const int32_t draw_area_w = lv_area_get_width(&draw_area);
    auto* mask_buf = static_cast<lv_opa_t*>(lv_draw_sw_scratch(0, static_cast<size_t>(draw_area_w)));
    if(!mask_buf) return;
    LvRadiusMask rin_mask;
    lv_draw_sw_mask_radius_init(&rin_mask, inner_area, rin, true);
    LvRadiusMask rout_mask;
    // The list ends at the first NULL, so the third entry must stay empty. Without an outer radius
    // only the inner mask is applied.
    const LvRadiusMask* masks[3] = {&rin_mask, nullptr, nullptr};
    if(rout > 0) {
        lv_draw_sw_mask_radius_init(&rout_mask, outer_area, rout, false);
        masks[1] = &rout_mask;
    }
    lv_area_t blend_area;
    LvBlendDsc d = {};
    d.blend_area = &blend_area;
    // The mask area is the blend area itself, so the first mask byte always belongs to the left
    // end of the current row. lv_draw_sw_blend clips a copy of its own and leaves this one
    // unchanged.
    d.mask_area = &blend_area;
    d.mask_buf = mask_buf;
    d.color = color;
    d.opa = opa;

    lv_area_t core;
    // The part of the area free of corners on all sides. For an outer x range of 0..99, radius 20
    // and width 5 it spans 20..79; for a width above the radius the inner edge decides.
    core.x1 = LV_MAX(outer_area->x1 + rout, inner_area->x1);
    core.x2 = LV_MIN(outer_area->x2 - rout, inner_area->x2);
    core.y1 = LV_MAX(outer_area->y1 + rout, inner_area->y1);
    core.y2 = LV_MIN(outer_area->y2 - rout, inner_area->y2);
    const int32_t core_w = lv_area_get_width(&core);
    const bool top_side = outer_area->y1 <= inner_area->y1;
    const bool bottom_side = outer_area->y2 >= inner_area->y2;
    const bool left_side = outer_area->x1 <= inner_area->x1;
    const bool right_side = outer_area->x2 >= inner_area->x2;
    /* Short sides are drawn with the corners in one pass per row. */
    const bool split_hor = !(left_side && right_side && top_side && bottom_side && core_w < kSplitLimit);

    // The straight parts need no mask, and the mask buffer has not been filled yet; FullCover
    // makes the blend ignore it.
    d.mask_res = LvMaskRes::FullCover;
    if(top_side && split_hor) {
        blend_area = {core.x1, outer_area->y1, core.x2, inner_area->y1 - 1};
        lv_draw_sw_blend(t, &d);
    }
    if(bottom_side && split_hor) {
        blend_area = {core.x1, inner_area->y2 + 1, core.x2, outer_area->y2};
        lv_draw_sw_blend(t, &d);
    }
    // The inner rectangle has no width left, so the sides meet. One strip across replaces the two,
    // which could overlap and blend pixels twice.
    if(inner_area->x1 >= inner_area->x2 && left_side && right_side) {
        blend_area = {draw_area.x1, core.y1, draw_area.x2, core.y2};
        lv_draw_sw_blend(t, &d);
    }
    else {
        if(left_side) {
            blend_area = {draw_area.x1, core.y1, inner_area->x1 - 1, core.y2};
            lv_draw_sw_blend(t, &d);
        }
        if(right_side) {
            blend_area = {inner_area->x2 + 1, core.y1, draw_area.x2, core.y2};
            lv_draw_sw_blend(t, &d);
        }
    }

    if(!split_hor) {
        blend_area.x1 = draw_area.x1;
        blend_area.x2 = draw_area.x2;
        // Rows are needed down to the end of the curve or of the border's thickness, whichever is
        // deeper. One mask serves the row from the top and its mirror from the bottom, which
        // relies on the inner rectangle being inset equally above and below.
        const int32_t max_h = LV_MAX(rout, inner_area->y1 - outer_area->y1);
        for(int32_t h = 0; h < max_h; h++) {
            const int32_t top_y = outer_area->y1 + h;
            const int32_t bottom_y = outer_area->y2 - h;
            if(top_y < draw_area.y1 && bottom_y > draw_area.y2) continue;
            // The mask functions multiply into the buffer, so it has to be reset to fully covering
            // for each row.
            std::memset(mask_buf, 0xFF, static_cast<size_t>(draw_area_w));
            d.mask_res = lv_draw_sw_mask_apply(masks, mask_buf, blend_area.x1, top_y, draw_area_w);
            if(top_y >= draw_area.y1) {
                blend_area.y1 = blend_area.y2 = top_y;
                lv_draw_sw_blend(t, &d);
            }
            if(bottom_y <= draw_area.y2) {
                blend_area.y1 = blend_area.y2 = bottom_y;
                lv_draw_sw_blend(t, &d);
            }
        }
    }
    else {
        // Draws the corner columns x1..x2 above and below the straight part. The columns lie
        // within the drawn area, so the row fits into the mask buffer; rows outside the clip area
        // are discarded by the blend.
        const auto corner_rows = [&](int32_t x1, int32_t x2, bool upper_side, bool lower_side) {
            blend_area.x1 = x1;
            blend_area.x2 = x2;
            const int32_t blend_w = lv_area_get_width(&blend_area);
            if(blend_w <= 0) return;
            if(upper_side) {
                for(int32_t h = draw_area.y1; h < core.y1; h++) {
                    blend_area.y1 = blend_area.y2 = h;
                    std::memset(mask_buf, 0xFF, static_cast<size_t>(blend_w));
                    d.mask_res = lv_draw_sw_mask_apply(masks, mask_buf, blend_area.x1, h, blend_w);
                    lv_draw_sw_blend(t, &d);
                }
            }
            if(lower_side) {
                for(int32_t h = core.y2 + 1; h <= draw_area.y2; h++) {
                    blend_area.y1 = blend_area.y2 = h;
                    std::memset(mask_buf, 0xFF, static_cast<size_t>(blend_w));
                    d.mask_res = lv_draw_sw_mask_apply(masks, mask_buf, blend_area.x1, h, blend_w);
                    lv_draw_sw_blend(t, &d);
                }
            }
        };
        // The left columns end just before core.x1 and the right ones begin just after core.x2, so
        // they join the top and bottom strips without overlapping them.
        corner_rows(draw_area.x1, LV_MIN(draw_area.x2, core.x1 - 1), left_side || top_side, left_side || bottom_side);
        corner_rows(LV_MAX(draw_area.x1, core.x2 + 1), draw_area.x2, right_side || top_side, right_side || bottom_side);
    }
}

}  // namespace

// Draws in two stages: the rows touched by the rounded corners through a mask, then the rows
// between them. A plain rectangle without radius or gradient is one blend and needs no scratch
// memory.
void lv_draw_sw_fill(lv_draw_task_t* t, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->opa <= LV_OPA_MIN) return;
    const lv_area_t bg_coords = *coords;
    lv_area_t clipped;
    if(!lv_area_intersect(&clipped, &bg_coords, &t->clip_area)) return;
    const lv_grad_dir_t grad_dir = dsc->grad.dir;
    const bool has_grad = grad_dir == LV_GRAD_DIR_HOR || grad_dir == LV_GRAD_DIR_VER;
    LvBlendDsc d = {};
    d.color = has_grad ? dsc->grad.stops[0].color : dsc->color;
    if(dsc->radius == 0 && !has_grad) {
        d.blend_area = &bg_coords;
        d.opa = dsc->opa;
        lv_draw_sw_blend(t, &d);
        return;
    }
    const lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? static_cast<lv_opa_t>(LV_OPA_COVER) : dsc->opa;
    const int32_t bg_w = lv_area_get_width(&bg_coords);
    const int32_t bg_h = lv_area_get_height(&bg_coords);
    // The radius is at most half the shorter side: 40 on a 100 x 30 rectangle becomes 15. The
    // mirrored top and bottom rows therefore never meet.
    const int32_t rout = LV_MIN(dsc->radius, LV_MIN(bg_w, bg_h) >> 1);
    const int32_t clipped_w = lv_area_get_width(&clipped);

    lv_opa_t* mask_buf = nullptr;
    LvRadiusMask rmask;
    const LvRadiusMask* masks[2] = {nullptr, nullptr};
    if(rout > 0) {
        mask_buf = static_cast<lv_opa_t*>(lv_draw_sw_scratch(0, static_cast<size_t>(clipped_w)));
        if(!mask_buf) return;
        lv_draw_sw_mask_radius_init(&rmask, &bg_coords, rout, false);
        masks[0] = &rmask;
    }

    Gradient grad = {};
    // The gradient spans the whole rectangle, not just the clipped part, so the colours stay in
    // place when only a portion is redrawn.
    if(has_grad && !make_gradient(&dsc->grad, grad_dir == LV_GRAD_DIR_HOR ? bg_w : bg_h, &grad)) return;
    bool transp = false;
    // Only a horizontal gradient uses this: if all its stops are opaque, no opacity map is needed
    // and the straight rows can go without a mask.
    for(uint32_t s = 0; s < dsc->grad.stops_count && has_grad; s++) transp = transp || dsc->grad.stops[s].opa != LV_OPA_COVER;
    const lv_opa_t* grad_opa_map = nullptr;
    lv_area_t blend_area = {clipped.x1, 0, clipped.x2, 0};
    lv_area_t src_area = bg_coords;
    d.blend_area = &blend_area;
    d.mask_area = &blend_area;
    d.mask_buf = mask_buf;
    d.opa = LV_OPA_COVER;
    uint8_t* grad_l8 = nullptr;
    if(grad_dir == LV_GRAD_DIR_HOR) {
        /* The gradient's colours as an image row, the same for every row; on a grey layer
         * already grey, so that rows copy. */
        src_area.y1 = 0;
        src_area.y2 = 0;
        d.src_area = &src_area;
        d.src_buf = grad.rgb;
        // There is only one line of colours; with stride 0 every row reads it.
        d.src_stride = 0;
        d.src_color_format = LV_COLOR_FORMAT_RGB888;
        if(t->target_layer->draw_buf->header.cf == LV_COLOR_FORMAT_L8) {
            // If this buffer cannot be had, the RGB888 line stays in place and the blend converts
            // it pixel by pixel.
            grad_l8 = static_cast<uint8_t*>(lv_draw_sw_scratch(3, static_cast<size_t>(bg_w)));
            if(grad_l8) {
                for(int32_t i = 0; i < bg_w; i++) grad_l8[i] = lv_color_luminance(grad_at(grad, i));
                d.src_buf = grad_l8;
                d.src_color_format = LV_COLOR_FORMAT_L8;
            }
        }
        // The map is moved on to the first visible column, because the mask starts there. The
        // colour line starts at the rectangle's left edge, and the blend works out its offset from
        // src_area.
        if(transp) grad_opa_map = grad.opa + (clipped.x1 - bg_coords.x1);
    }

    /* The rounded rows: top and bottom with the same mask. */
    for(int32_t h = 0; h < rout; h++) {
        const int32_t top_y = bg_coords.y1 + h;
        const int32_t bottom_y = bg_coords.y2 - h;
        if(top_y < clipped.y1 && bottom_y > clipped.y2) continue;
        // The fill's opacity goes into the mask here, while d.opa stays at full cover; setting
        // both would apply it twice.
        std::memset(mask_buf, opa, static_cast<size_t>(clipped_w));
        d.mask_res = lv_draw_sw_mask_apply(masks, mask_buf, clipped.x1, top_y, clipped_w);
        // The buffer holds the fill's opacity even where the corner shape changes nothing.
        // FullCover would make the blend drop it and draw the row opaque.
        if(d.mask_res == LvMaskRes::FullCover) d.mask_res = LvMaskRes::Changed;
        if(grad_dir == LV_GRAD_DIR_HOR && grad_opa_map) {
            for(int32_t i = 0; i < clipped_w; i++) mask_buf[i] = lv_opa_mix2(mask_buf[i], grad_opa_map[i]);
        }
        for(const int32_t y : {top_y, bottom_y}) {
            if(y < clipped.y1 || y > clipped.y2) continue;
            blend_area.y1 = blend_area.y2 = y;
            // The source area follows the row; otherwise it would not overlap the blend area and
            // nothing would be drawn.
            src_area.y1 = src_area.y2 = y;
            if(grad_dir == LV_GRAD_DIR_VER) {
                d.color = grad_at(grad, y - bg_coords.y1);
                // Only the gradient's own opacity is set, as the fill's opacity is already in the
                // mask.
                d.opa = grad.opa[y - bg_coords.y1];
            }
            lv_draw_sw_blend(t, &d);
        }
    }

    /* The rows between the corners. */
    d.opa = opa;
    // Without a mask the opacity is passed through d.opa again. The remaining rows are a single
    // blend, which the blend function clips.
    if(!has_grad) {
        blend_area.y1 = bg_coords.y1 + rout;
        blend_area.y2 = bg_coords.y2 - rout;
        d.mask_buf = nullptr;
        lv_draw_sw_blend(t, &d);
    }
    else {
        if(grad_dir == LV_GRAD_DIR_VER) {
            d.mask_buf = nullptr;
        }
        else {
            // NULL for an opaque gradient, in which case the rows are drawn without a mask.
            d.mask_buf = grad_opa_map;
            d.mask_res = LvMaskRes::Changed;
            d.mask_stride = 0;
        }
        // The map describes one row, so its area moves along with the row being drawn; the row
        // offset into it stays 0.
        lv_area_t mask_row = {clipped.x1, 0, clipped.x2, 0};
        d.mask_area = &mask_row;
        const int32_t h_start = LV_MAX(bg_coords.y1 + rout, clipped.y1);
        const int32_t h_end = LV_MIN(bg_coords.y2 - rout, clipped.y2);
        for(int32_t y = h_start; y <= h_end; y++) {
            blend_area.y1 = blend_area.y2 = y;
            mask_row.y1 = mask_row.y2 = y;
            src_area.y1 = src_area.y2 = y;
            if(grad_dir == LV_GRAD_DIR_VER) {
                d.color = grad_at(grad, y - bg_coords.y1);
                const lv_opa_t g = grad.opa[y - bg_coords.y1];
                // Here no mask carries the fill's opacity, so it is multiplied in: 200 in the
                // gradient and 128 for the fill give 100. A horizontal gradient keeps d.opa, and
                // the blend combines it with the map.
                d.opa = opa >= LV_OPA_MAX ? g : lv_opa_mix2(g, opa);
            }
            lv_draw_sw_blend(t, &d);
        }
    }
}

// Derives the inner rectangle and both radii from the border's width and picks the simple or the
// masked way of drawing.
void lv_draw_sw_border(lv_draw_task_t* t, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->opa <= LV_OPA_MIN || dsc->width == 0) return;
    const int32_t coords_w = lv_area_get_width(coords);
    const int32_t coords_h = lv_area_get_height(coords);
    int32_t rout = dsc->radius;
    const int32_t short_side = LV_MIN(coords_w, coords_h);
    if(rout > short_side >> 1) rout = short_side >> 1;
    lv_area_t inner = *coords;
    inner.x1 += dsc->width;
    inner.x2 -= dsc->width;
    inner.y1 += dsc->width;
    inner.y2 -= dsc->width;
    // The inner curve shares its centre with the outer one, which keeps the border equally thick
    // around the corner: radius 20 and width 5 give 15. A width above the radius leaves the inner
    // corners square.
    int32_t rin = rout - dsc->width;
    if(rin < 0) rin = 0;
    if(rout == 0 && rin == 0) border_simple(t, coords, &inner, dsc->color, dsc->opa);
    else border_complex(t, coords, &inner, rout, rin, dsc->color, dsc->opa);
}
