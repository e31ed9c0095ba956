/*
 * Drawing images, layers and rectangle masks. An image is blended as it is when drawn 1:1;
 * scaled (or stretched) it is resampled bilinearly, the corner pixels of the source landing on
 * the corners of the drawn area. Recolouring mixes each pixel towards the recolour; alpha-only
 * images are masks painted in the recolour. Rounded clipping goes row by row through a radius
 * mask.
 */

#include "lv_draw_sw_blend.h"

namespace {

struct Px {
    uint8_t b, g, r, a;
};

Px read_px(const lv_draw_buf_t* buf, int32_t x, int32_t y) {
    const auto cf = static_cast<lv_color_format_t>(buf->header.cf);
    const uint8_t* row = buf->data + buf->header.stride * y;
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: {
            const uint8_t* p = row + x * 3;
            return {p[0], p[1], p[2], 255};
        }
        case LV_COLOR_FORMAT_XRGB8888: {
            const uint8_t* p = row + x * 4;
            return {p[0], p[1], p[2], 255};
        }
        case LV_COLOR_FORMAT_ARGB8888: {
            const uint8_t* p = row + x * 4;
            return {p[0], p[1], p[2], p[3]};
        }
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565A8: {
            const uint8_t* p = row + x * 2;
            const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            uint8_t a = 255;
            if(cf == LV_COLOR_FORMAT_RGB565A8) {
                a = buf->data[buf->header.stride * buf->header.h + (buf->header.stride / 2) * y + x];
            }
            return {static_cast<uint8_t>(((v & 0x1F) * 2106) >> 8), static_cast<uint8_t>((((v >> 5) & 0x3F) * 1037) >> 8),
                    static_cast<uint8_t>(((v >> 11) * 2106) >> 8), a};
        }
        case LV_COLOR_FORMAT_L8: return {row[x], row[x], row[x], 255};
        case LV_COLOR_FORMAT_AL88: return {row[x * 2], row[x * 2], row[x * 2], row[x * 2 + 1]};
        case LV_COLOR_FORMAT_A8: return {0, 0, 0, row[x]};
        default: return {0, 0, 0, 0};
    }
}

inline uint8_t lerp(uint32_t a, uint32_t b, uint32_t f) { return static_cast<uint8_t>((a * (256 - f) + b * f) >> 8); }

Px lerp_px(Px p, Px q, uint32_t f) { return {lerp(p.b, q.b, f), lerp(p.g, q.g, f), lerp(p.r, q.r, f), lerp(p.a, q.a, f)}; }

/* Where pixel i of `dst` pixels samples a `src`-pixel line, in 1/256 pixels. */
int32_t sample_pos(int32_t i, int32_t src, int32_t dst) {
    if(dst <= 1 || src <= 1) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(i) * (src - 1) * 256) / (dst - 1));
}

Px sample(const lv_draw_buf_t* buf, int32_t sx256, int32_t sy256) {
    const int32_t w = buf->header.w;
    const int32_t h = buf->header.h;
    const int32_t x0 = sx256 >> 8;
    const int32_t y0 = sy256 >> 8;
    const uint32_t fx = static_cast<uint32_t>(sx256 & 0xFF);
    const uint32_t fy = static_cast<uint32_t>(sy256 & 0xFF);
    const int32_t x1 = LV_MIN(x0 + 1, w - 1);
    const int32_t y1 = LV_MIN(y0 + 1, h - 1);
    const Px top = lerp_px(read_px(buf, x0, y0), read_px(buf, x1, y0), fx);
    if(fy == 0) return top;
    const Px bottom = lerp_px(read_px(buf, x0, y1), read_px(buf, x1, y1), fx);
    return lerp_px(top, bottom, fy);
}

/*
 * Without anti-aliasing each drawn pixel takes the nearest source pixel: across a row the corner
 * pixels land on the drawn area's corners as above, rounded; down the picture LVGL 9.4 maps an
 * L8 target's rows by the scale alone, rounded half up (on other targets as across), so the first
 * source row takes one row less and the last is repeated to fill the area.
 */
int32_t nearest_pos(int32_t i, int32_t src, int32_t dst) { return (sample_pos(i, src, dst) + 128) >> 8; }

int32_t nearest_row(int32_t i, int32_t src, int32_t dst, int32_t scale, bool by_scale) {
    if(!by_scale) return nearest_pos(i, src, dst);
    const int32_t inv = 65536 / scale;
    return LV_MIN((i * inv + 128) >> 8, src - 1);
}

/* The drawn area of an image at `coords` scaled about its pivot. */
lv_area_t transformed_area(const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const int32_t w = lv_area_get_width(coords);
    const int32_t h = lv_area_get_height(coords);
    const auto scale = [](int32_t v, int32_t s) { return static_cast<int32_t>((static_cast<int64_t>(v) * s) >> 8); };
    lv_area_t a;
    a.x1 = coords->x1 + dsc->pivot.x + scale(-dsc->pivot.x, dsc->scale_x);
    a.x2 = coords->x1 + dsc->pivot.x + scale(w - dsc->pivot.x, dsc->scale_x) - 1;
    a.y1 = coords->y1 + dsc->pivot.y + scale(-dsc->pivot.y, dsc->scale_y);
    a.y2 = coords->y1 + dsc->pivot.y + scale(h - dsc->pivot.y, dsc->scale_y) - 1;
    return a;
}

/* Blends `src` (drawn at src_area, narrowed to `draw`) with the image's opacity, mode and
 * rounded clip. Alpha-only sources paint `color`. */
void blend_image(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_draw_buf_t* src, const lv_area_t* src_area,
                 const lv_area_t* draw, lv_color_t color) {
    const auto cf = static_cast<lv_color_format_t>(src->header.cf);
    const bool alpha_only = cf == LV_COLOR_FORMAT_A8;
    LvBlendDsc d = {};
    d.opa = dsc->opa;
    d.blend_mode = dsc->blend_mode;
    d.color = color;
    if(!alpha_only) {
        d.src_buf = src->data;
        d.src_area = src_area;
        d.src_stride = src->header.stride;
        d.src_color_format = cf;
    }
    if(dsc->clip_radius <= 0) {
        d.blend_area = draw;
        if(alpha_only) {
            d.mask_buf = src->data;
            d.mask_area = src_area;
            d.mask_stride = src->header.stride;
            d.mask_res = LvMaskRes::Changed;
        }
        lv_draw_sw_blend(t, &d);
        return;
    }
    /* The rounded clip is the image's own area (the untransformed coordinates). */
    const int32_t w = lv_area_get_width(draw);
    auto* mask = static_cast<lv_opa_t*>(lv_draw_sw_scratch(0, static_cast<size_t>(w)));
    if(!mask) return;
    LvRadiusMask rmask;
    lv_draw_sw_mask_radius_init(&rmask, &t->area, dsc->clip_radius, false);
    const LvRadiusMask* masks[2] = {&rmask, nullptr};
    lv_area_t row = *draw;
    d.blend_area = &row;
    d.mask_buf = mask;
    d.mask_area = &row;
    for(int32_t y = draw->y1; y <= draw->y2; y++) {
        row.y1 = row.y2 = y;
        if(alpha_only) {
            const uint8_t* a = src->data + src->header.stride * (y - src_area->y1) + (draw->x1 - src_area->x1);
            std::memcpy(mask, a, static_cast<size_t>(w));
        }
        else {
            std::memset(mask, 0xFF, static_cast<size_t>(w));
        }
        d.mask_res = lv_draw_sw_mask_apply(masks, mask, draw->x1, y, w);
        if(d.mask_res == LvMaskRes::Transp) continue;
        d.mask_res = LvMaskRes::Changed;
        lv_draw_sw_blend(t, &d);
    }
}

void recolor_px(Px* p, lv_color_t c, uint32_t mix) {
    const uint32_t inv = 255 - mix;
    p->b = static_cast<uint8_t>((p->b * inv + c.blue * mix) >> 8);
    p->g = static_cast<uint8_t>((p->g * inv + c.green * mix) >> 8);
    p->r = static_cast<uint8_t>((p->r * inv + c.red * mix) >> 8);
}

/* RGB565 pictures are recoloured at their own precision (LVGL 9.4): the mix in 5/6-bit channels,
 * widened again as the format reads. */
void recolor_565(Px* p, lv_color_t c, uint32_t mix) {
    const uint32_t inv = 255 - mix;
    const uint32_t r = ((p->r >> 3) * inv + (c.red >> 3) * mix) >> 8;
    const uint32_t g = ((p->g >> 2) * inv + (c.green >> 2) * mix) >> 8;
    const uint32_t b = ((p->b >> 3) * inv + (c.blue >> 3) * mix) >> 8;
    p->r = static_cast<uint8_t>((r * 2106) >> 8);
    p->g = static_cast<uint8_t>((g * 1037) >> 8);
    p->b = static_cast<uint8_t>((b * 2106) >> 8);
}

}  // namespace

void lv_draw_sw_image(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const lv_draw_buf_t* img = &t->decoded.buf;
    if(!img->data) return;
    const auto cf = static_cast<lv_color_format_t>(img->header.cf);
    const bool alpha_only = cf == LV_COLOR_FORMAT_A8;
    /* LVGL 9.4 does not recolour grey (L8) pictures. */
    const bool recolor = !alpha_only && cf != LV_COLOR_FORMAT_L8 && dsc->recolor_opa > LV_OPA_MIN;
    const bool in_565 = cf == LV_COLOR_FORMAT_RGB565 || cf == LV_COLOR_FORMAT_RGB565A8;
    /* Scaled to nothing, nothing is drawn. */
    if(dsc->scale_x <= 0 || dsc->scale_y <= 0) return;
    const bool scaled = dsc->scale_x != LV_SCALE_NONE || dsc->scale_y != LV_SCALE_NONE;
    const bool rows_by_scale = t->target_layer && t->target_layer->color_format == LV_COLOR_FORMAT_L8;

    /* Unscaled, the picture covers its own size from the top-left corner of `coords`. */
    const lv_area_t img_area = {coords->x1, coords->y1, coords->x1 + img->header.w - 1, coords->y1 + img->header.h - 1};
    lv_area_t area = scaled ? transformed_area(dsc, coords) : img_area;
    lv_area_t draw;
    if(!lv_area_intersect(&draw, &area, &t->clip_area)) return;

    if(!scaled && !recolor) {
        blend_image(t, dsc, img, &img_area, &draw, dsc->recolor);
        return;
    }

    /* A resampled or recoloured copy of the visible part. */
    const int32_t dw = lv_area_get_width(&area);
    const int32_t dh = lv_area_get_height(&area);
    const int32_t w = lv_area_get_width(&draw);
    const int32_t h = lv_area_get_height(&draw);
    const bool keep_alpha = lv_color_format_has_alpha(cf);
    const lv_color_format_t out_cf =
        alpha_only ? LV_COLOR_FORMAT_A8 : (keep_alpha || scaled ? LV_COLOR_FORMAT_ARGB8888 : LV_COLOR_FORMAT_RGB888);
    lv_draw_buf_t* tmp = lv_draw_buf_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), out_cf, 0);
    if(!tmp) return;
    const uint32_t px_size = lv_color_format_get_size(out_cf);
    for(int32_t y = 0; y < h; y++) {
        uint8_t* o = tmp->data + tmp->header.stride * y;
        const int32_t dy = draw.y1 + y - area.y1;
        const int32_t sy = scaled ? sample_pos(dy, img->header.h, dh) : dy * 256;
        const int32_t ny = dsc->antialias ? 0 : nearest_row(dy, img->header.h, dh, dsc->scale_y, rows_by_scale);
        for(int32_t x = 0; x < w; x++, o += px_size) {
            const int32_t dx = draw.x1 + x - area.x1;
            const int32_t sx = scaled ? sample_pos(dx, img->header.w, dw) : dx * 256;
            Px p = !scaled            ? read_px(img, dx, dy)
                   : dsc->antialias ? sample(img, sx, sy)
                                    : read_px(img, nearest_pos(dx, img->header.w, dw), ny);
            if(alpha_only) {
                o[0] = p.a;
                continue;
            }
            if(recolor && in_565) recolor_565(&p, dsc->recolor, dsc->recolor_opa);
            else if(recolor) recolor_px(&p, dsc->recolor, dsc->recolor_opa);
            o[0] = p.b;
            o[1] = p.g;
            o[2] = p.r;
            if(px_size == 4) o[3] = p.a;
        }
    }
    blend_image(t, dsc, tmp, &draw, &draw, dsc->recolor);
    lv_draw_buf_destroy(tmp);
}

void lv_draw_sw_layer(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const auto* child = static_cast<const lv_layer_t*>(dsc->src);
    if(!child->draw_buf) return;
    lv_area_t draw;
    if(!lv_area_intersect(&draw, coords, &child->buf_area)) return;
    LvBlendDsc d = {};
    d.blend_area = &draw;
    d.src_buf = child->draw_buf->data;
    d.src_area = &child->buf_area;
    d.src_stride = child->draw_buf->header.stride;
    d.src_color_format = static_cast<lv_color_format_t>(child->draw_buf->header.cf);
    d.opa = dsc->opa;
    d.blend_mode = dsc->blend_mode;
    lv_draw_sw_blend(t, &d);
}

void lv_draw_sw_mask_rect(lv_draw_task_t* t, const lv_draw_mask_rect_dsc_t* dsc) {
    lv_layer_t* layer = t->target_layer;
    lv_draw_buf_t* buf = layer->draw_buf;
    if(buf->header.cf != LV_COLOR_FORMAT_ARGB8888) return;
    lv_area_t area;
    if(!lv_area_intersect(&area, &layer->buf_area, &t->clip_area)) return;
    const int32_t w = lv_area_get_width(&area);
    auto* mask = static_cast<lv_opa_t*>(lv_draw_sw_scratch(0, static_cast<size_t>(w)));
    if(!mask) return;
    LvRadiusMask rmask;
    lv_draw_sw_mask_radius_init(&rmask, &dsc->area, dsc->radius, false);
    const LvRadiusMask* masks[2] = {&rmask, nullptr};
    for(int32_t y = area.y1; y <= area.y2; y++) {
        uint8_t* row = buf->data + buf->header.stride * (y - layer->buf_area.y1) + (area.x1 - layer->buf_area.x1) * 4;
        LvMaskRes res = LvMaskRes::Transp;
        if(y >= dsc->area.y1 && y <= dsc->area.y2) {
            std::memset(mask, 0xFF, static_cast<size_t>(w));
            res = lv_draw_sw_mask_apply(masks, mask, area.x1, y, w);
            for(int32_t x = 0; x < w; x++) {
                const int32_t ax = area.x1 + x;
                if(ax < dsc->area.x1 || ax > dsc->area.x2) mask[x] = 0;
            }
            if(res == LvMaskRes::FullCover && dsc->area.x1 <= area.x1 && dsc->area.x2 >= area.x2) continue;
        }
        for(int32_t x = 0; x < w; x++) {
            const lv_opa_t m = res == LvMaskRes::Transp ? 0 : mask[x];
            uint8_t* a = row + x * 4 + 3;
            if(dsc->keep_outside) {
                const lv_opa_t inv = static_cast<lv_opa_t>(255 - m);
                if(inv <= LV_OPA_MIN) *a = 0;
                else if(inv < LV_OPA_MAX) *a = lv_opa_mix2(*a, inv);
            }
            else if(m <= LV_OPA_MIN) {
                *a = 0;
            }
            else if(m < LV_OPA_MAX) {
                *a = lv_opa_mix2(*a, m);
            }
        }
    }
}
