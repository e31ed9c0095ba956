/*
 * Drawing images, layers and rectangle masks. An image is blended as it is when drawn 1:1;
 * scaled (or stretched) it is resampled the way LVGL 9.4's software renderer does (below), so
 * that its pixels come out as LVGL's, artefacts included. Recolouring mixes each pixel towards the recolour; alpha-only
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

/*
 * Scaled pictures are resampled in bands of rows. On each axis the band's first and last pixels
 * are mapped back into the picture (about the pivot, in 1/256 px, the division truncating; the
 * last no further than the picture's last pixel), and the pixels between step from one to the
 * other by a fixed step in 1/65536 px, from half a pixel on. A drawn pixel takes the source pixel
 * under its sample; anti-aliased it is then mixed with the neighbours on the side of the sample
 * point, the nearer the neighbour the more (the vertical one first, then the horizontal one).
 * Samples outside the picture are transparent, and at the picture's border the side without a
 * neighbour fades out.
 */
struct AxisWalk {
    int32_t start; /* sample of the first pixel, 1/256 px */
    int32_t step;  /* per drawn pixel, 1/65536 px */
    int32_t at(int32_t i) const { return start + static_cast<int32_t>((static_cast<int64_t>(step) * i) >> 8); }
};

int32_t to_source(int32_t v, int32_t pivot, int32_t scale) {
    return static_cast<int32_t>((static_cast<int64_t>(v - pivot) * 65536) / scale) + pivot * 256;
}

/* Pixels `first`..`last` of one axis, relative to the picture's unscaled corner. */
AxisWalk axis_walk(int32_t first, int32_t last, int32_t pivot, int32_t scale, int32_t src_len) {
    const int32_t s1 = LV_MIN(to_source(first, pivot, scale), (src_len - 1) * 256);
    const int32_t s2 = LV_MIN(to_source(last, pivot, scale), (src_len - 1) * 256);
    AxisWalk w;
    w.start = s1 + 0x80;
    w.step = last > first ? static_cast<int32_t>((static_cast<int64_t>(s2 - s1) * 256) / (last - first)) : 0;
    return w;
}

/* `fg` over `bg` by `mix` (0..255); `bg` keeps its alpha. */
Px mix_px(Px fg, Px bg, uint32_t mix) {
    if(mix >= LV_OPA_MAX) return {fg.b, fg.g, fg.r, bg.a};
    if(mix <= LV_OPA_MIN) return bg;
    const uint32_t inv = 255 - mix;
    return {static_cast<uint8_t>((fg.b * mix + bg.b * inv) >> 8), static_cast<uint8_t>((fg.g * mix + bg.g * inv) >> 8),
            static_cast<uint8_t>((fg.r * mix + bg.r * inv) >> 8), bg.a};
}

bool same_color(Px p, Px q) { return p.b == q.b && p.g == q.g && p.r == q.r; }

uint8_t mix_alpha(uint32_t fg, uint32_t bg, uint32_t mix) {
    if(mix <= LV_OPA_MIN) return static_cast<uint8_t>(bg);
    return static_cast<uint8_t>((fg * mix + bg * (255 - mix)) >> 8);
}

/* One sample at (xs, ys), 1/256 px. Mixing colours keeps the alpha of the pixel under the sample. */
Px sample(const lv_draw_buf_t* buf, int32_t xs, int32_t ys, bool aa, bool alpha_only) {
    const int32_t w = buf->header.w;
    const int32_t h = buf->header.h;
    const int32_t xi = xs >> 8;
    const int32_t yi = ys >> 8;
    if(xi < 0 || xi >= w || yi < 0 || yi >= h) return {0, 0, 0, 0};
    Px p = read_px(buf, xi, yi);
    if(!aa) return p;
    int32_t xf = xs & 0xFF;
    int32_t yf = ys & 0xFF;
    int32_t xn = 1;
    int32_t yn = 1;
    if(xf < 0x80) {
        xn = -1;
        xf = 0x7F - xf;
    }
    else {
        xf = xf - 0x80;
    }
    if(yf < 0x80) {
        yn = -1;
        yf = 0x7F - yf;
    }
    else {
        yf = yf - 0x80;
    }
    if(xi + xn >= 0 && xi + xn < w && yi + yn >= 0 && yi + yn < h) {
        const Px hor = read_px(buf, xi + xn, yi);
        const Px ver = read_px(buf, xi, yi + yn);
        if(alpha_only) {
            /* An alpha-only picture's alpha is its colour. */
            p.a = mix_alpha(ver.a, p.a, static_cast<uint32_t>(yf));
            p.a = mix_alpha(hor.a, p.a, static_cast<uint32_t>(xf));
            return p;
        }
        if(!same_color(p, ver)) p = mix_px(ver, p, static_cast<uint32_t>(yf));
        if(!same_color(p, hor)) p = mix_px(hor, p, static_cast<uint32_t>(xf));
        return p;
    }
    if((xi == 0 && xn < 0) || (xi == w - 1 && xn > 0)) p.a = static_cast<uint8_t>((p.a * (0xFF - xf)) >> 8);
    else if((yi == 0 && yn < 0) || (yi == h - 1 && yn > 0)) p.a = static_cast<uint8_t>((p.a * (0xFF - yf)) >> 8);
    return p;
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

/* The picture with its top-left corner at `coords`. */
void draw_picture(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const lv_draw_buf_t* img = &t->decoded.buf;
    const auto cf = static_cast<lv_color_format_t>(img->header.cf);
    const bool alpha_only = cf == LV_COLOR_FORMAT_A8;
    /* LVGL 9.4 does not recolour grey (L8) pictures. */
    const bool recolor = !alpha_only && cf != LV_COLOR_FORMAT_L8 && dsc->recolor_opa > LV_OPA_MIN;
    const bool in_565 = cf == LV_COLOR_FORMAT_RGB565 || cf == LV_COLOR_FORMAT_RGB565A8;
    /* Scaled to nothing, nothing is drawn. */
    if(dsc->scale_x <= 0 || dsc->scale_y <= 0) return;
    const bool scaled = dsc->scale_x != LV_SCALE_NONE || dsc->scale_y != LV_SCALE_NONE;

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
    const int32_t w = lv_area_get_width(&draw);
    const int32_t h = lv_area_get_height(&draw);
    const bool keep_alpha = lv_color_format_has_alpha(cf);
    const lv_color_format_t out_cf =
        alpha_only ? LV_COLOR_FORMAT_A8 : (keep_alpha || scaled ? LV_COLOR_FORMAT_ARGB8888 : LV_COLOR_FORMAT_RGB888);
    lv_draw_buf_t* tmp = lv_draw_buf_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), out_cf, 0);
    if(!tmp) return;
    const uint32_t px_size = lv_color_format_get_size(out_cf);
    const int32_t rel_x = draw.x1 - img_area.x1;
    const int32_t rel_y = draw.y1 - img_area.y1;
    int32_t band = h;
    if(scaled && t->image_band_bytes > 0) band = LV_MAX(1, static_cast<int32_t>(t->image_band_bytes / (w * px_size)));
    const AxisWalk xw = scaled ? axis_walk(rel_x, rel_x + w - 1, dsc->pivot.x, dsc->scale_x, img->header.w) : AxisWalk{};
    for(int32_t y0 = 0; y0 < h; y0 += band) {
        const int32_t y1 = LV_MIN(h, y0 + band);
        const AxisWalk yw =
            scaled ? axis_walk(rel_y + y0, rel_y + y1 - 1, dsc->pivot.y, dsc->scale_y, img->header.h) : AxisWalk{};
        for(int32_t y = y0; y < y1; y++) {
            uint8_t* o = tmp->data + tmp->header.stride * y;
            const int32_t ys = yw.at(y - y0);
            for(int32_t x = 0; x < w; x++, o += px_size) {
                Px p = scaled ? sample(img, xw.at(x), ys, dsc->antialias, alpha_only) : read_px(img, rel_x + x, rel_y + y);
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
    }
    blend_image(t, dsc, tmp, &draw, &draw, dsc->recolor);
    lv_draw_buf_destroy(tmp);
}

/* The first tile start at or before `from` of tiles `size` long placed at `start`. */
int32_t first_tile(int32_t start, int32_t from, int32_t size) {
    const int32_t back = ((from - start) % size + size) % size;
    return from - back;
}

}  // namespace

void lv_draw_sw_image(lv_draw_task_t* t, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    const lv_draw_buf_t* img = &t->decoded.buf;
    if(!img->data) return;
    if(!dsc->tile) {
        draw_picture(t, dsc, coords);
        return;
    }
    /* Tiled: copies of the picture from `image_area` on, over the visible part of `coords`. */
    const int32_t w = img->header.w;
    const int32_t h = img->header.h;
    lv_area_t cover;
    if(w <= 0 || h <= 0 || !lv_area_intersect(&cover, coords, &t->clip_area)) return;
    for(int32_t y = first_tile(dsc->image_area.y1, cover.y1, h); y <= cover.y2; y += h) {
        for(int32_t x = first_tile(dsc->image_area.x1, cover.x1, w); x <= cover.x2; x += w) {
            const lv_area_t tile = {x, y, x + w - 1, y + h - 1};
            draw_picture(t, dsc, &tile);
        }
    }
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
