// The software renderer's pixel core: blending, rounded-rectangle coverage, layers, rectangles and
// images.

#include "lv_draw_sw.h"

#include <cmath>

namespace {

// Paints rectangles, images and child layers into a layer's draw buffer on the CPU. Shapes work
// out an opacity for each pixel and pass it to lv_draw_sw_blend_px(), which clips, turns absolute
// coordinates into buffer ones and mixes through over(). Plain opaque rectangles may skip that
// path through fill_fast(), which relies on lv_draw_rect() having clipped the area first. A child
// layer gets its own ARGB8888 buffer from lv_draw_sw_layer_create(), is drawn into like any other
// layer, and is blended into its parent and freed by lv_draw_sw_layer_finish().
uint8_t apply_mode(uint8_t s, uint8_t d, lv_blend_mode_t mode) {
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: return static_cast<uint8_t>(s + d > 255 ? 255 : s + d);
        // The source is taken away from the destination, stopping at 0: 80 over 200 leaves 120.
        case LV_BLEND_MODE_SUBTRACTIVE: return static_cast<uint8_t>(d > s ? d - s : 0);
        case LV_BLEND_MODE_MULTIPLY: return static_cast<uint8_t>((s * d + 127) / 255);
        case LV_BLEND_MODE_DIFFERENCE: return static_cast<uint8_t>(s > d ? s - d : d - s);
        default: return s;
    }
}

/* `src` over `dst` at opacity `a`; a destination that is not opaque weakens the blend mode's
 * effect in proportion, so a mode over nothing draws the plain colour. */
lv_color32_t over(lv_color32_t dst, lv_color_t src, uint8_t a, lv_blend_mode_t mode) {
    uint8_t da = dst.alpha;
    auto mix = [&](uint8_t s, uint8_t d) {
        uint8_t m = mode == LV_BLEND_MODE_NORMAL ? s : apply_mode(s, d, mode);
        // Multiplying 200 onto 100 gives 78, but at destination alpha 51 only a fifth of that
        // counts: (78 * 51 + 200 * 204 + 127) / 255 = 176. At alpha 0 the source colour is left
        // unchanged.
        if(da < 255) m = static_cast<uint8_t>((m * da + s * (255 - da) + 127) / 255);
        return m;
    };
    lv_color32_t out;
    // An opaque destination stays opaque, so no division by a varying result alpha is needed.
    if(da == 255) {
        auto ch = [&](uint8_t s, uint8_t d) { return static_cast<uint8_t>((mix(s, d) * a + d * (255 - a) + 127) / 255); };
        out = {ch(src.blue, dst.blue), ch(src.green, dst.green), ch(src.red, dst.red), 255};
        return out;
    }
    // With both alphas at 128, dw is 128 * 127 = 16256 and oa is 32640 + 16256 = 48896, which
    // comes out as alpha 192.
    uint32_t dw = da * (255u - a);  /* destination weight, scaled by 255 */
    uint32_t oa = a * 255u + dw;    /* result alpha, scaled by 255 */
    // Happens only when source and destination are both fully transparent; it keeps the division
    // below away from zero.
    if(oa == 0) return {0, 0, 0, 0};
    auto ch = [&](uint8_t s, uint8_t d) {
        // Dividing by the result alpha gives a straight colour, not one multiplied by its alpha.
        return static_cast<uint8_t>((mix(s, d) * a * 255u + d * dw + oa / 2) / oa);
    };
    out = {ch(src.blue, dst.blue), ch(src.green, dst.green), ch(src.red, dst.red),
           static_cast<uint8_t>((oa + 127) / 255)};
    return out;
}

lv_color_t blend_color(lv_color_t a, lv_color_t b, uint8_t mix) { return lv_color_mix(a, b, mix); }

}  // namespace

void lv_draw_sw_blend_px(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa,
                         lv_blend_mode_t mode) {
    const lv_area_t& clip = layer->_clip_area;
    // The clip's edges are inclusive, and opacities up to LV_OPA_MIN count as invisible.
    if(opa <= LV_OPA_MIN || x < clip.x1 || x > clip.x2 || y < clip.y1 || y > clip.y2) return;
    lv_draw_buf_t* b = layer->draw_buf;
    int32_t bx = x - layer->buf_area.x1, by = y - layer->buf_area.y1;
    // The clip is in absolute coordinates and may reach past the buffer, so the buffer's own size
    // is checked too.
    if(bx < 0 || by < 0 || bx >= (int32_t)b->header.w || by >= (int32_t)b->header.h) return;
    // Used only by the three direct formats below, which have no palette, so the data starts with
    // the first row.
    uint8_t* row = b->data + by * b->header.stride;
    /* The display formats directly; the rest through the generic pixel access. */
    if(b->header.cf == LV_COLOR_FORMAT_RGB888) {
        uint8_t* p = row + bx * 3;
        lv_color32_t d = over({p[0], p[1], p[2], 255}, c, opa, mode);
        p[0] = d.blue;
        p[1] = d.green;
        p[2] = d.red;
        return;
    }
    if(b->header.cf == LV_COLOR_FORMAT_L8) {
        // The colour is turned to grey before blending, so the blend mode works on brightness; the
        // three channels come out equal and any one of them is the result.
        uint8_t l = lv_color_luminance(c);
        uint8_t* p = row + bx;
        p[0] = over({p[0], p[0], p[0], 255}, lv_color_make(l, l, l), opa, mode).red;
        return;
    }
    // over() works with straight colours. Premultiplied buffers take the generic path at the end,
    // which converts on reading and again on writing.
    if(b->header.cf == LV_COLOR_FORMAT_ARGB8888 && !(b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED)) {
        uint8_t* p = row + bx * 4;
        lv_color32_t d = over({p[0], p[1], p[2], p[3]}, c, opa, mode);
        // Relies on lv_color32_t having the byte order of the pixels: blue, green, red, alpha.
        std::memcpy(p, &d, 4);
        return;
    }
    lv_draw_buf_set_pixel(b, bx, by, over(lv_draw_buf_get_pixel(b, bx, by), c, opa, mode));
}

int32_t lv_draw_sw_clamp_radius(const lv_area_t* a, int32_t r) {
    int32_t short_side = std::min(lv_area_get_width(a), lv_area_get_height(a));
    // Beyond half the short side the corner circles would overlap: a 30 x 10 area allows at most
    // 5. Negative radii become 0.
    return std::max<int32_t>(0, std::min(r, short_side / 2));
}

// Gives the share of a pixel inside the rounded rectangle as 0 to 255. The radius must already be
// limited to half the short side, as lv_draw_sw_clamp_radius() does. An area whose edges have
// crossed contains no pixel and gives 0 everywhere, which lv_draw_rect() needs for thick borders.
uint8_t lv_draw_sw_round_cov(const lv_area_t* a, int32_t r, int32_t x, int32_t y) {
    if(x < a->x1 || x > a->x2 || y < a->y1 || y > a->y2) return 0;
    if(r <= 0) return 255;
    /* Pixel centres against the corner circles; straight edges cover whole pixels. */
    float px = x + 0.5f, py = y + 0.5f;
    float cx, cy;
    // Picks the centre of the corner circle nearest to the pixel. A pixel between the circles on
    // either axis lies on a straight part and is fully covered.
    if(px < a->x1 + r) cx = static_cast<float>(a->x1 + r);
    else if(px > a->x2 + 1 - r) cx = static_cast<float>(a->x2 + 1 - r);
    else return 255;
    if(py < a->y1 + r) cy = static_cast<float>(a->y1 + r);
    else if(py > a->y2 + 1 - r) cy = static_cast<float>(a->y2 + 1 - r);
    else return 255;
    float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    // Coverage falls from 1 to 0 over one pixel around the circle's edge. With radius 5 at the
    // origin, pixel (1, 1) is 4.95 from the centre (5, 5), giving 0.55 and so 140; pixel (0, 0) is
    // 6.36 away and gets 0.
    float cov = static_cast<float>(r) - d + 0.5f;
    if(cov <= 0) return 0;
    if(cov >= 1) return 255;
    return static_cast<uint8_t>(cov * 255.0f + 0.5f);
}

void lv_draw_sw_layer_create(lv_layer_t* layer, const lv_area_t* area) {
    // The buffer comes zeroed, so the layer starts out fully transparent.
    layer->draw_buf = lv_draw_buf_create(lv_area_get_width(area), lv_area_get_height(area),
                                         LV_COLOR_FORMAT_ARGB8888, 0);
    LV_ASSERT_NULL(layer->draw_buf);
    // Keeping the absolute position lets drawing code use the same coordinates in the child layer
    // as in its parent.
    layer->buf_area = *area;
    layer->color_format = LV_COLOR_FORMAT_ARGB8888;
    layer->_clip_area = *area;
}

void lv_draw_sw_layer_finish(lv_layer_t* layer, lv_layer_t* dest, lv_opa_t opa, lv_blend_mode_t mode,
                             const lv_area_t* mask, int32_t mask_r) {
    lv_area_t a;
    // Only the blending depends on an overlap; the buffer is released further down in either case.
    if(lv_area_intersect(&a, &layer->buf_area, &dest->_clip_area)) {
        const lv_draw_buf_t* b = layer->draw_buf;
        for(int32_t y = a.y1; y <= a.y2; y++) {
            const uint8_t* row = b->data + (y - layer->buf_area.y1) * b->header.stride;
            for(int32_t x = a.x1; x <= a.x2; x++) {
                // Reads the four bytes directly, so the layer has to be in the straight ARGB8888
                // format that lv_draw_sw_layer_create() sets up.
                const uint8_t* p = row + (x - layer->buf_area.x1) * 4;
                if(p[3] == 0) continue;
                uint32_t o = lv_opa_mix(p[3], opa);
                // The mask's coverage scales the opacity, so its rounded corners fade smoothly
                // into the destination.
                if(mask) o = lv_opa_mix(o, lv_draw_sw_round_cov(mask, mask_r, x, y));
                lv_draw_sw_blend_px(dest, x, y, lv_color_make(p[2], p[1], p[0]), static_cast<lv_opa_t>(o), mode);
            }
        }
    }
    lv_draw_buf_destroy(layer->draw_buf);
    // The layer cannot be drawn into again until it is given a new buffer.
    layer->draw_buf = nullptr;
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_color = lv_color_white();
    // No border appears yet, because the width is still 0; setting a width is enough to show one.
    dsc->border_opa = LV_OPA_COVER;
}

namespace {

/* Plain covering fills straight into the display formats: the bulk of every frame. */
bool fill_fast(lv_layer_t* layer, const lv_area_t* a, lv_color_t c) {
    lv_draw_buf_t* b = layer->draw_buf;
    // Returning false has drawn nothing and sends the caller to the per-pixel path.
    if(b->header.cf != LV_COLOR_FORMAT_RGB888 && b->header.cf != LV_COLOR_FORMAT_L8) return false;
    uint8_t l = lv_color_luminance(c);
    for(int32_t y = a->y1; y <= a->y2; y++) {
        // There is no bounds check from here on: the area must already lie inside the clip and the
        // buffer.
        uint8_t* row = b->data + (y - layer->buf_area.y1) * b->header.stride;
        int32_t x1 = a->x1 - layer->buf_area.x1, x2 = a->x2 - layer->buf_area.x1;
        if(b->header.cf == LV_COLOR_FORMAT_L8) {
            std::memset(row + x1, l, static_cast<size_t>(x2 - x1 + 1));
            continue;
        }
        for(uint8_t* p = row + x1 * 3; p <= row + x2 * 3; p += 3) {
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    }
    return true;
}

}  // namespace

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    lv_area_t a;
    if(!lv_area_intersect(&a, coords, &layer->_clip_area)) return;
    // Built from the buffer's real width and height, since the fast fill writes wherever it is
    // told.
    lv_area_t buf_area = {layer->buf_area.x1, layer->buf_area.y1,
                          layer->buf_area.x1 + (int32_t)layer->draw_buf->header.w - 1,
                          layer->buf_area.y1 + (int32_t)layer->draw_buf->header.h - 1};
    if(!lv_area_intersect(&a, &a, &buf_area)) return;
    // The fast path needs a result that does not depend on what is underneath: square corners, no
    // border, an opaque background, no gradient and normal blending.
    if(dsc->radius <= 0 && dsc->border_width <= 0 && dsc->bg_opa >= LV_OPA_MAX && dsc->blend_mode == LV_BLEND_MODE_NORMAL &&
       (dsc->bg_grad.stops_count < 2 || dsc->bg_grad.dir == LV_GRAD_DIR_NONE) && fill_fast(layer, &a, dsc->bg_color))
        return;
    // Radius, gradient and inner edge are all taken from the full coordinates, not the clipped
    // area, so a shape redrawn in pieces fits together.
    int32_t r = lv_draw_sw_clamp_radius(coords, dsc->radius);
    const lv_grad_dsc_t& g = dsc->bg_grad;
    bool grad = g.stops_count >= 2 && g.dir != LV_GRAD_DIR_NONE;
    int32_t len = g.dir == LV_GRAD_DIR_HOR ? lv_area_get_width(coords) : lv_area_get_height(coords);
    // With a border wider than half the rectangle these edges cross, the inner coverage is 0 and
    // the border fills everything.
    lv_area_t inner = {coords->x1 + dsc->border_width, coords->y1 + dsc->border_width,
                       coords->x2 - dsc->border_width, coords->y2 - dsc->border_width};
    // Less radius by the border's width keeps both curves on the same centres, and so the border
    // evenly thick round the corners.
    int32_t inner_r = std::max<int32_t>(0, r - dsc->border_width);
    bool border = dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN;
    for(int32_t y = a.y1; y <= a.y2; y++) {
        for(int32_t x = a.x1; x <= a.x2; x++) {
            uint8_t cov = lv_draw_sw_round_cov(coords, r, x, y);
            if(cov == 0) continue;
            if(dsc->bg_opa > LV_OPA_MIN) {
                lv_color_t c = dsc->bg_color;
                lv_opa_t o = dsc->bg_opa;
                if(grad) {
                    /* Position along the gradient on the 0..255 scale of the stops. */
                    int32_t pos = g.dir == LV_GRAD_DIR_HOR ? x - coords->x1 : y - coords->y1;
                    // Dividing by len - 1 makes the last pixel reach 255; a length of 1 would
                    // divide by zero. At length 101, position 50 gives 127.
                    int32_t f = len > 1 ? pos * 255 / (len - 1) : 0;
                    const lv_gradient_stop_t& s0 = g.stops[0];
                    const lv_gradient_stop_t& s1 = g.stops[1];
                    int32_t mix;
                    // Here mix is the first stop's share, 255 before it and 0 after the second.
                    // Two stops at the same position are caught by these tests, so their zero
                    // distance is never divided by.
                    if(f <= s0.frac) mix = 255;
                    else if(f >= s1.frac) mix = 0;
                    else mix = 255 - (f - s0.frac) * 255 / (s1.frac - s0.frac);
                    c = blend_color(s0.color, s1.color, static_cast<uint8_t>(mix));
                    // The stops' opacities blend with the same share as their colours and then
                    // scale the background's opacity.
                    o = lv_opa_mix(o, (s0.opa * mix + s1.opa * (255 - mix) + 127) / 255);
                }
                lv_draw_sw_blend_px(layer, x, y, c, lv_opa_mix(o, cov), dsc->blend_mode);
            }
            if(border) {
                // The border is what the outer shape covers and the inner one does not: 255
                // outside against 140 inside leaves 115. It goes over the background, which has
                // already been painted beneath it.
                int32_t bc = cov - lv_draw_sw_round_cov(&inner, inner_r, x, y);
                if(bc > 0) lv_draw_sw_blend_px(layer, x, y, dsc->border_color, lv_opa_mix(dsc->border_opa, bc), dsc->blend_mode);
            }
        }
    }
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    // The zeroed recolour opacity leaves image colours unchanged, while alpha-only images come out
    // black until a recolour is set.
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_sw_image_buf(lv_layer_t* layer, const lv_draw_buf_t* src, const lv_draw_image_dsc_t* dsc,
                          const lv_area_t* coords) {
    lv_area_t a;
    if(!lv_area_intersect(&a, coords, &layer->_clip_area) || src->header.w == 0 || src->header.h == 0) return;
    // Both are above zero, as the overlap just found is not empty, so the divisions below hold.
    int32_t dw = lv_area_get_width(coords), dh = lv_area_get_height(coords);
    bool alpha_only = src->header.cf >= LV_COLOR_FORMAT_A1 && src->header.cf <= LV_COLOR_FORMAT_A8;
    for(int32_t y = a.y1; y <= a.y2; y++) {
        // Takes the nearest source row at or before the position, with no smoothing. For 10 rows
        // stretched to 25, row 24 gives 240 / 25 = 9, so the last row is not passed. The product
        // is 64-bit to leave room for large sizes.
        int32_t sy = static_cast<int32_t>((int64_t)(y - coords->y1) * src->header.h / dh);
        for(int32_t x = a.x1; x <= a.x2; x++) {
            int32_t sx = static_cast<int32_t>((int64_t)(x - coords->x1) * src->header.w / dw);
            lv_color32_t p = lv_draw_buf_get_pixel(src, sx, sy);
            if(p.alpha <= LV_OPA_MIN) continue;
            /* Alpha-only images are masks painted in the recolour. */
            lv_color_t c = alpha_only ? dsc->recolor : lv_color_make(p.red, p.green, p.blue);
            // The recolour's opacity is its share in the mix; the pixel's own alpha is not
            // affected.
            if(!alpha_only && dsc->recolor_opa > LV_OPA_MIN) c = lv_color_mix(dsc->recolor, c, dsc->recolor_opa);
            lv_draw_sw_blend_px(layer, x, y, c, lv_opa_mix(p.alpha, dsc->opa), dsc->blend_mode);
        }
    }
}

void lv_layer_init_buf(lv_layer_t* layer, lv_draw_buf_t* buf) {
    layer->draw_buf = buf;
    // The layer starts at (0, 0), so absolute and buffer coordinates are the same, and the clip
    // opens the whole buffer.
    lv_area_set(&layer->buf_area, 0, 0, buf->header.w - 1, buf->header.h - 1);
    layer->color_format = static_cast<lv_color_format_t>(buf->header.cf);
    layer->_clip_area = layer->buf_area;
}
