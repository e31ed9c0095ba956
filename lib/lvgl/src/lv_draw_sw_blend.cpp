/*
 * Blending colours and image areas into a layer's buffer, per destination format.
 */

#include "lv_draw_sw_blend.h"

namespace {

// The members stand in the byte order that RGB888, XRGB8888 and ARGB8888 pixels have in memory,
// blue first. The brace lists below fill them by position, so reordering the fields would swap
// colours everywhere.
struct Px {
    uint8_t b, g, r, a;
};

/* 5 and 6 bit channels widened as LVGL does. */
inline uint8_t r5(uint16_t v) { return static_cast<uint8_t>(((v >> 11) * 2106) >> 8); }
// The factors stretch the channel to the full range: green 63 gives 63 * 1037 >> 8 = 255, and a
// 5-bit 31 gives 31 * 2106 >> 8 = 255, while 0 stays 0.
inline uint8_t g6(uint16_t v) { return static_cast<uint8_t>((((v >> 5) & 0x3F) * 1037) >> 8); }
inline uint8_t b5(uint16_t v) { return static_cast<uint8_t>(((v & 0x1F) * 2106) >> 8); }

// The weights add up to 255 but the shift divides by 256, so a mix can come out slightly low: 255
// over 255 at opacity 128 gives 65025 >> 8 = 254. A covering pixel therefore has to be stored
// directly to keep its exact colour, as the branches on LV_OPA_MAX do.
inline uint8_t mix8(uint32_t s, uint32_t d, uint32_t a) { return static_cast<uint8_t>((s * a + d * (255 - a)) >> 8); }

// The weights add up to 256, so a grey keeps its level exactly. That lets a value that is already
// grey pass through here a second time unchanged.
inline uint8_t lum(uint8_t r, uint8_t g, uint8_t b) { return static_cast<uint8_t>((77u * r + 151u * g + 28u * b) >> 8); }

/* A source pixel with its opacity. */
template <lv_color_format_t SRC>
inline Px read_px(const uint8_t* p, const uint8_t* alpha_plane) {
    // The source format is settled at compile time, so the loop carries no format test per pixel.
    // Formats without alpha report 255, and blend_image does not even look at that value for them.
    if constexpr(SRC == LV_COLOR_FORMAT_RGB888 || SRC == LV_COLOR_FORMAT_XRGB8888) return {p[0], p[1], p[2], 255};
    else if constexpr(SRC == LV_COLOR_FORMAT_ARGB8888) return {p[0], p[1], p[2], p[3]};
    else if constexpr(SRC == LV_COLOR_FORMAT_RGB565 || SRC == LV_COLOR_FORMAT_RGB565A8) {
        // The 16-bit value is put together from bytes, low byte first, so the source needs no
        // 2-byte alignment.
        const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        // The alpha plane is read without a null check, so for RGB565A8 the caller must pass a
        // valid pointer; lv_draw_sw_blend sets one up for exactly that format.
        return {b5(v), g6(v), r5(v), SRC == LV_COLOR_FORMAT_RGB565A8 ? *alpha_plane : static_cast<uint8_t>(255)};
    }
    else if constexpr(SRC == LV_COLOR_FORMAT_L8) return {p[0], p[0], p[0], 255};
    else if constexpr(SRC == LV_COLOR_FORMAT_AL88) return {p[0], p[0], p[0], p[1]};
    else return {0, 0, 0, 0};
}

[[maybe_unused]] inline Px read_src(const uint8_t* p, lv_color_format_t cf, const uint8_t* alpha_plane) {
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: return {p[0], p[1], p[2], 255};
        case LV_COLOR_FORMAT_XRGB8888: return {p[0], p[1], p[2], 255};
        case LV_COLOR_FORMAT_ARGB8888: return {p[0], p[1], p[2], p[3]};
        case LV_COLOR_FORMAT_RGB565: {
            const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return {b5(v), g6(v), r5(v), 255};
        }
        case LV_COLOR_FORMAT_RGB565A8: {
            const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return {b5(v), g6(v), r5(v), alpha_plane ? *alpha_plane : static_cast<uint8_t>(255)};
        }
        case LV_COLOR_FORMAT_L8: return {p[0], p[0], p[0], 255};
        case LV_COLOR_FORMAT_AL88: return {p[0], p[0], p[0], p[1]};
        default: return {0, 0, 0, 0};
    }
}

// Combines source and destination channel by channel at full strength, ignoring s.a. The opacity
// is applied afterwards by put, which mixes this result with the old pixel.
template <lv_blend_mode_t MODE>
inline void non_normal(const uint8_t* dest_bgr, Px s, uint8_t out[3]) {
    const uint8_t src[3] = {s.b, s.g, s.r};
    for(int c = 0; c < 3; c++) {
        const int32_t d = dest_bgr[c];
        const int32_t v = src[c];
        // The sums are formed in 32 bits and limited before the cast, since a byte would wrap: 200
        // + 100 is stored as 255, not 44. Subtraction stops at 0 in the same way.
        if constexpr(MODE == LV_BLEND_MODE_ADDITIVE) out[c] = static_cast<uint8_t>(LV_MIN(d + v, 255));
        else if constexpr(MODE == LV_BLEND_MODE_SUBTRACTIVE) out[c] = static_cast<uint8_t>(LV_MAX(d - v, 0));
        else if constexpr(MODE == LV_BLEND_MODE_MULTIPLY) out[c] = static_cast<uint8_t>((d * v) >> 8);
        else if constexpr(MODE == LV_BLEND_MODE_DIFFERENCE) out[c] = static_cast<uint8_t>(LV_ABS(d - v));
        else out[c] = src[c];
    }
}

/* fg over bg, both with opacity, as LVGL's 32-bit mix (with its shortcuts). */
inline void mix32(uint8_t* bg, Px fg) {
    // A background that is practically transparent has no colour worth mixing, so the new pixel
    // replaces it together with its alpha. This test comes before the one for a faint foreground,
    // so over an empty pixel even a faint foreground is stored.
    if(fg.a >= LV_OPA_MAX || bg[3] <= LV_OPA_MIN) {
        bg[0] = fg.b;
        bg[1] = fg.g;
        bg[2] = fg.r;
        bg[3] = fg.a;
        return;
    }
    if(fg.a <= LV_OPA_MIN) return;
    // Over an opaque background the result stays opaque, so the alpha byte is left alone and the
    // foreground's alpha is directly the mixing weight.
    if(bg[3] == 255) {
        bg[0] = mix8(fg.b, bg[0], fg.a);
        bg[1] = mix8(fg.g, bg[1], fg.a);
        bg[2] = mix8(fg.r, bg[2], fg.a);
        return;
    }
    // What shows through both layers is the product of their transparencies; the rest is the new
    // alpha. The foreground's share of it becomes the colour weight. With both alphas 128: 127 *
    // 127 >> 8 = 63, so the new alpha is 192 and the ratio 128 * 255 / 192 = 170. The new alpha
    // cannot be 0 here, so the division is valid, and it is at least fg.a, so the ratio stays
    // within 255.
    const uint32_t res_alpha = 255 - lv_opa_mix2(255 - fg.a, 255 - bg[3]);
    const uint32_t ratio = (static_cast<uint32_t>(fg.a) * 255) / res_alpha;
    if(ratio >= LV_OPA_MAX) {
        bg[0] = fg.b;
        bg[1] = fg.g;
        bg[2] = fg.r;
    }
    else if(ratio > LV_OPA_MIN) {
        bg[0] = mix8(fg.b, bg[0], ratio);
        bg[1] = mix8(fg.g, bg[1], ratio);
        bg[2] = mix8(fg.r, bg[2], ratio);
    }
    // The alpha is updated even when the ratio was too small to change the colour.
    bg[3] = static_cast<uint8_t>(res_alpha);
}

/* One pixel of colour `s` at opacity `a` (1..255) into a destination format; the format is a
 * template parameter so that the loops below are compiled once per format. */
template <lv_color_format_t CF>
inline void put(uint8_t* d, Px s, uint32_t a) {
    if constexpr(CF == LV_COLOR_FORMAT_RGB888 || CF == LV_COLOR_FORMAT_XRGB8888) {
        // From LV_OPA_MAX up the pixel counts as covering and is copied, which avoids the small
        // loss of mix8.
        if(a >= LV_OPA_MAX) {
            d[0] = s.b;
            d[1] = s.g;
            d[2] = s.r;
            if constexpr(CF == LV_COLOR_FORMAT_XRGB8888) d[3] = 255;
        }
        else {
            d[0] = mix8(s.b, d[0], a);
            d[1] = mix8(s.g, d[1], a);
            d[2] = mix8(s.r, d[2], a);
        }
    }
    else if constexpr(CF == LV_COLOR_FORMAT_ARGB8888) {
        Px f = s;
        // The opacity passed in already includes the source's own alpha, the mask and the overall
        // opacity, so it replaces s.a instead of being multiplied with it.
        f.a = static_cast<uint8_t>(a);
        mix32(d, f);
    }
    else if constexpr(CF == LV_COLOR_FORMAT_L8) {
        const uint8_t l = lum(s.r, s.g, s.b);
        // The source is reduced to its brightness first, so only one channel has to be mixed.
        d[0] = a >= LV_OPA_MAX ? l : mix8(l, d[0], a);
    }
    else if constexpr(CF == LV_COLOR_FORMAT_RGB565) {
        uint16_t v = static_cast<uint16_t>(d[0] | (d[1] << 8));
        uint8_t r = s.r;
        uint8_t g = s.g;
        uint8_t b = s.b;
        // The old pixel is widened to 8 bits per channel, mixed there and cut back afterwards; a
        // covering colour skips the mix.
        if(a < LV_OPA_MAX) {
            r = mix8(r, r5(v), a);
            g = mix8(g, g6(v), a);
            b = mix8(b, b5(v), a);
        }
        // The low bits of each channel are dropped, not rounded: red 255, green 128, blue 0 gives
        // 0xF800 | 0x0400 = 0xFC00.
        v = static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
    }
}

/* One pixel in a blend mode other than normal (the destination's colour stays opaque). */
template <lv_color_format_t CF, lv_blend_mode_t MODE>
inline void put_mode(uint8_t* d, Px s, uint32_t a) {
    // The destination pixel is first brought into 8-bit blue, green, red, so that non_normal needs
    // no knowledge of the format.
    uint8_t bgr[3];
    if constexpr(CF == LV_COLOR_FORMAT_L8) {
        /* A grey target blends in grey: the source's brightness, not its channels (LVGL 9.4). */
        bgr[0] = bgr[1] = bgr[2] = d[0];
        // With all three channels equal, the result is grey too, and the brightness calculation in
        // put returns it unchanged.
        const uint8_t l = lum(s.r, s.g, s.b);
        s = {l, l, l, s.a};
    }
    else if constexpr(CF == LV_COLOR_FORMAT_RGB565) {
        const uint16_t v = static_cast<uint16_t>(d[0] | (d[1] << 8));
        bgr[0] = b5(v);
        bgr[1] = g6(v);
        bgr[2] = r5(v);
    }
    else {
        bgr[0] = d[0];
        bgr[1] = d[1];
        bgr[2] = d[2];
    }
    uint8_t res[3];
    non_normal<MODE>(bgr, s, res);
    // The blended colour is now treated as an ordinary source colour and mixed over the old pixel.
    // Opacity 128 thus shows about half of the mode's effect.
    put<CF>(d, {res[0], res[1], res[2], 255}, a);
}

template <lv_color_format_t CF>
constexpr uint32_t px_size() {
    // Bytes per destination pixel. Formats not named here count as 4 bytes, which fits the two
    // others that with_format lets through, XRGB8888 and ARGB8888.
    return CF == LV_COLOR_FORMAT_L8 ? 1 : CF == LV_COLOR_FORMAT_RGB565 ? 2 : CF == LV_COLOR_FORMAT_RGB888 ? 3 : 4;
}

// Fills w by h pixels with one colour. `dest` and `mask` must already point at the first pixel to
// draw and the area must be clipped, as nothing is checked here. Strides are in bytes and may be
// larger than the row. Common cases leave early through their own loops; the loop at the end takes
// the rest.
template <lv_color_format_t CF>
void blend_fill(uint8_t* dest, int32_t dest_stride, int32_t w, int32_t h, lv_color_t color, lv_opa_t opa,
                const lv_opa_t* mask, int32_t mask_stride) {
    constexpr uint32_t ps = px_size<CF>();
    const Px s = {color.blue, color.green, color.red, 255};
    if(!mask && opa >= LV_OPA_MAX) {
        /* The bulk of every frame: plain covering fills. */
        if constexpr(CF == LV_COLOR_FORMAT_L8) {
            const uint8_t l = lum(color.red, color.green, color.blue);
            // Row by row, because the bytes between w and the stride do not belong to the area:
            // they may be padding or pixels beside it.
            for(int32_t y = 0; y < h; y++) std::memset(dest + y * dest_stride, l, static_cast<size_t>(w));
        }
        else if constexpr(CF == LV_COLOR_FORMAT_RGB888) {
            /* The first row pixel by pixel, the others copied from it. */
            uint8_t* first = dest;
            for(int32_t x = 0; x < w; x++) {
                first[x * 3] = color.blue;
                first[x * 3 + 1] = color.green;
                first[x * 3 + 2] = color.red;
            }
            for(int32_t y = 1; y < h; y++) std::memcpy(dest + y * dest_stride, first, static_cast<size_t>(w) * 3);
        }
        else if constexpr(CF == LV_COLOR_FORMAT_ARGB8888 || CF == LV_COLOR_FORMAT_XRGB8888) {
            /* A covering colour replaces whatever was there, alpha included. */
            const uint8_t px[4] = {color.blue, color.green, color.red, 0xFF};
            uint8_t* first = dest;
            for(int32_t x = 0; x < w; x++) std::memcpy(first + x * 4, px, 4);
            for(int32_t y = 1; y < h; y++) std::memcpy(dest + y * dest_stride, first, static_cast<size_t>(w) * 4);
        }
        else {
            // Only RGB565 arrives here. Opacity 255 makes put store the colour without mixing.
            for(int32_t y = 0; y < h; y++) {
                uint8_t* p = dest + y * dest_stride;
                for(int32_t x = 0; x < w; x++, p += ps) put<CF>(p, s, 255);
            }
        }
        return;
    }
    if constexpr(CF == LV_COLOR_FORMAT_L8) {
        /* Grey: the colour's level once, then byte mixes. */
        const uint32_t l = lum(color.red, color.green, color.blue);
        if(!mask) {
            /* One opacity for all: a loop without branches. */
            const uint32_t la = l * opa;
            // This is mix8 with the constant product taken out of the loop. Level 200 at opacity
            // 128 over 40: (25600 + 40 * 127) >> 8 = 119. Covering opacities without a mask have
            // already returned above.
            const uint32_t inv = 255 - opa;
            for(int32_t y = 0; y < h; y++) {
                uint8_t* p = dest + y * dest_stride;
                for(int32_t x = 0; x < w; x++) p[x] = static_cast<uint8_t>((la + p[x] * inv) >> 8);
            }
            return;
        }
        for(int32_t y = 0; y < h; y++) {
            uint8_t* p = dest + y * dest_stride;
            const lv_opa_t* m = mask + y * mask_stride;
            for(int32_t x = 0; x < w; x++) {
                // A covering opacity leaves the mask value as it is; multiplying would lower it,
                // since 255 * 255 >> 8 is 254 and solid pixels would no longer count as 255.
                const uint32_t a = opa >= LV_OPA_MAX ? m[x] : lv_opa_mix2(m[x], opa);
                if(a >= LV_OPA_MAX) p[x] = static_cast<uint8_t>(l);
                else if(a > LV_OPA_MIN) p[x] = mix8(l, p[x], a);
            }
        }
        return;
    }
    if constexpr(CF == LV_COLOR_FORMAT_RGB888 || CF == LV_COLOR_FORMAT_XRGB8888) {
        // With a mask these two formats fall through to the general loop at the end.
        if(!mask) {
            /* One opacity for all: the colour's share once, then a loop without branches. */
            const uint32_t inv = 255 - opa;
            const uint32_t cb = color.blue * static_cast<uint32_t>(opa);
            const uint32_t cg = color.green * static_cast<uint32_t>(opa);
            const uint32_t cr = color.red * static_cast<uint32_t>(opa);
            for(int32_t y = 0; y < h; y++) {
                uint8_t* p = dest + y * dest_stride;
                for(int32_t x = 0; x < w; x++, p += ps) {
                    p[0] = static_cast<uint8_t>((cb + p[0] * inv) >> 8);
                    p[1] = static_cast<uint8_t>((cg + p[1] * inv) >> 8);
                    p[2] = static_cast<uint8_t>((cr + p[2] * inv) >> 8);
                }
            }
            return;
        }
    }
    // The general case: ARGB8888 and RGB565 with or without a mask, RGB888 and XRGB8888 with one.
    for(int32_t y = 0; y < h; y++) {
        uint8_t* p = dest + y * dest_stride;
        if(!mask) {
            for(int32_t x = 0; x < w; x++, p += ps) put<CF>(p, s, opa);
            continue;
        }
        const lv_opa_t* m = mask + y * mask_stride;
        for(int32_t x = 0; x < w; x++, p += ps) {
            const uint32_t a = opa >= LV_OPA_MAX ? m[x] : lv_opa_mix2(m[x], opa);
            // Skipping near-zero opacities also matters for ARGB8888: mix32 would store such a
            // pixel over a transparent background instead of ignoring it.
            if(a > LV_OPA_MIN) put<CF>(p, s, a);
        }
    }
}

/* The blend mode is a template parameter too: a per-pixel choice of the mode costs more than
 * the mix itself. */
template <lv_color_format_t CF, lv_color_format_t SRC, lv_blend_mode_t MODE>
void blend_image(uint8_t* dest, int32_t dest_stride, int32_t w, int32_t h, const uint8_t* src, int32_t src_stride,
                 const uint8_t* alpha_plane, int32_t alpha_stride, lv_opa_t opa, const lv_opa_t* mask, int32_t mask_stride) {
    constexpr uint32_t ps = px_size<CF>();
    // RGB565A8 advances by 2 bytes because its alpha lies in a plane of its own, which is indexed
    // by x separately.
    constexpr uint32_t sps = SRC == LV_COLOR_FORMAT_L8 ? 1 : SRC == LV_COLOR_FORMAT_RGB565 || SRC == LV_COLOR_FORMAT_RGB565A8 ||
                                                                 SRC == LV_COLOR_FORMAT_AL88
                                                             ? 2
                                                         : SRC == LV_COLOR_FORMAT_RGB888 ? 3
                                                                                         : 4;
    constexpr bool src_alpha = SRC == LV_COLOR_FORMAT_ARGB8888 || SRC == LV_COLOR_FORMAT_RGB565A8 || SRC == LV_COLOR_FORMAT_AL88;
    // Rows can be copied whole only if both formats are the same and have no fourth byte. ARGB8888
    // needs its alpha mixed, and XRGB8888 goes through put, which sets the fourth byte to 255 for
    // covering pixels.
    if constexpr(SRC == CF && (CF == LV_COLOR_FORMAT_RGB888 || CF == LV_COLOR_FORMAT_L8 || CF == LV_COLOR_FORMAT_RGB565)) {
        if(!mask && opa >= LV_OPA_MAX && MODE == LV_BLEND_MODE_NORMAL) {
            for(int32_t y = 0; y < h; y++) std::memcpy(dest + y * dest_stride, src + y * src_stride, static_cast<size_t>(w) * ps);
            return;
        }
    }
    for(int32_t y = 0; y < h; y++) {
        uint8_t* p = dest + y * dest_stride;
        const uint8_t* sp_row = src + y * src_stride;
        const uint8_t* ap = alpha_plane ? alpha_plane + y * alpha_stride : nullptr;
        const lv_opa_t* m = mask ? mask + y * mask_stride : nullptr;
        for(int32_t x = 0; x < w; x++, p += ps, sp_row += sps) {
            const Px sp = read_px<SRC>(sp_row, ap ? ap + x : nullptr);
            uint32_t a;
            // The pixel's alpha, the mask and the overall opacity are multiplied, leaving out
            // factors that are absent or covering. Alpha 200 under a mask value of 128 gives 25600
            // >> 8 = 100.
            if constexpr(src_alpha) {
                a = sp.a;
                if(m) a = opa >= LV_OPA_MAX ? lv_opa_mix2(a, m[x]) : LV_OPA_MIX3(a, m[x], opa);
                else if(opa < LV_OPA_MAX) a = lv_opa_mix2(a, opa);
            }
            else {
                a = opa;
                if(m) a = opa >= LV_OPA_MAX ? m[x] : lv_opa_mix2(opa, m[x]);
            }
            // Only exact zeros are skipped, so put receives 1..255; very small opacities are left
            // to the format's own handling there.
            if(a == 0) continue;
            if constexpr(MODE == LV_BLEND_MODE_NORMAL) put<CF>(p, sp, a);
            else put_mode<CF, MODE>(p, sp, a);
        }
    }
}

/* Calls f.template operator()<CF>() for the destination's format. */
template <typename F>
void with_format(lv_color_format_t cf, F&& f) {
    // Turns the format known at run time into a template argument. A destination format without a
    // case draws nothing; a new one also needs its branches in px_size and put.
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: f.template operator()<LV_COLOR_FORMAT_RGB888>(); break;
        case LV_COLOR_FORMAT_XRGB8888: f.template operator()<LV_COLOR_FORMAT_XRGB8888>(); break;
        case LV_COLOR_FORMAT_ARGB8888: f.template operator()<LV_COLOR_FORMAT_ARGB8888>(); break;
        case LV_COLOR_FORMAT_L8: f.template operator()<LV_COLOR_FORMAT_L8>(); break;
        case LV_COLOR_FORMAT_RGB565: f.template operator()<LV_COLOR_FORMAT_RGB565>(); break;
        default: break;
    }
}

}  // namespace

// Narrows the area step by step to the clip area, the layer's buffer, the mask and the source
// image, and then works out the start addresses. All these areas share one coordinate system, so
// an offset is the difference of two corners. The inner loops rely on this clipping to stay within
// their buffers.
void lv_draw_sw_blend(lv_draw_task_t* t, const LvBlendDsc* dsc) {
    if(dsc->opa <= LV_OPA_MIN) return;
    // The mask result counts only if there is a mask. A zeroed descriptor holds Transp, and a
    // plain fill without a mask must still be drawn.
    if(dsc->mask_buf && dsc->mask_res == LvMaskRes::Transp) return;
    lv_area_t blend_area;
    if(!lv_area_intersect(&blend_area, dsc->blend_area, &t->clip_area)) return;
    lv_layer_t* layer = t->target_layer;
    lv_draw_buf_t* buf = layer->draw_buf;
    if(!lv_area_intersect(&blend_area, &blend_area, &layer->buf_area)) return;
    const lv_color_format_t cf = static_cast<lv_color_format_t>(buf->header.cf);
    // A mask that changes nothing is dropped here, which opens the faster loops without a mask.
    // Its buffer and area are then not read at all, so they need not be filled in.
    const lv_opa_t* mask = (dsc->mask_buf && dsc->mask_res != LvMaskRes::FullCover) ? dsc->mask_buf : nullptr;
    int32_t mask_stride = 0;
    if(mask) {
        if(!lv_area_intersect(&blend_area, &blend_area, dsc->mask_area)) return;
        mask_stride = dsc->mask_stride ? dsc->mask_stride : lv_area_get_width(dsc->mask_area);
        // With a mask area starting at (10, 20), a stride of 50 and drawing from (15, 22), the
        // first value is at 2 * 50 + 5 = 105.
        mask += mask_stride * (blend_area.y1 - dsc->mask_area->y1) + (blend_area.x1 - dsc->mask_area->x1);
    }
    const uint32_t bpp = lv_color_format_get_bpp(cf);
    // The horizontal offset is counted in bits and divided by 8: four pixels of 16 bits are 8
    // bytes.
    uint8_t* dest = buf->data + buf->header.stride * (blend_area.y1 - layer->buf_area.y1) +
                    ((blend_area.x1 - layer->buf_area.x1) * bpp) / 8;
    const int32_t w = lv_area_get_width(&blend_area);
    const int32_t h = lv_area_get_height(&blend_area);
    if(!dsc->src_buf) {
        with_format(cf, [&]<lv_color_format_t CF>() {
            blend_fill<CF>(dest, buf->header.stride, w, h, dsc->color, dsc->opa, mask, mask_stride);
        });
        return;
    }
    // The source area is needed only from here on, so colour fills may leave it NULL.
    if(!lv_area_intersect(&blend_area, &blend_area, dsc->src_area)) return;
    /* The image and the mask may have narrowed the area: recompute the starts. */
    const int32_t w2 = lv_area_get_width(&blend_area);
    const int32_t h2 = lv_area_get_height(&blend_area);
    if(mask) {
        // Calculated again from the descriptor's pointer. Adding to the already shifted one would
        // count the first offset twice.
        mask = dsc->mask_buf + mask_stride * (blend_area.y1 - dsc->mask_area->y1) + (blend_area.x1 - dsc->mask_area->x1);
    }
    dest = buf->data + buf->header.stride * (blend_area.y1 - layer->buf_area.y1) + ((blend_area.x1 - layer->buf_area.x1) * bpp) / 8;
    const uint32_t src_bpp = lv_color_format_get_bpp(dsc->src_color_format);
    // A source stride of 0 makes all rows read the same line; the horizontal gradients in
    // lv_draw_sw_fill depend on this.
    const uint8_t* src = dsc->src_buf + dsc->src_stride * (blend_area.y1 - dsc->src_area->y1) +
                         ((blend_area.x1 - dsc->src_area->x1) * src_bpp) / 8;
    const uint8_t* alpha_plane = nullptr;
    int32_t alpha_stride = 0;
    if(dsc->src_color_format == LV_COLOR_FORMAT_RGB565A8) {
        alpha_stride = dsc->src_stride / 2;
        // The alpha plane follows the complete colour plane, with one byte per pixel and therefore
        // half the stride. For an image 10 rows high with stride 64 it starts at byte 640 and has
        // a stride of 32. The height must be that of the whole source area, not of the clipped
        // part.
        alpha_plane = dsc->src_buf + dsc->src_stride * lv_area_get_height(dsc->src_area) +
                      alpha_stride * (blend_area.y1 - dsc->src_area->y1) + (blend_area.x1 - dsc->src_area->x1);
    }
    // Three nested choices, destination format, source format and mode, select one compiled
    // version of blend_image. The tests run once per call and not per pixel.
    with_format(cf, [&]<lv_color_format_t CF>() {
        const auto go = [&]<lv_color_format_t SRC>() {
            const auto run = [&]<lv_blend_mode_t MODE>() {
                blend_image<CF, SRC, MODE>(dest, buf->header.stride, w2, h2, src, dsc->src_stride, alpha_plane, alpha_stride,
                                           dsc->opa, mask, mask_stride);
            };
            switch(dsc->blend_mode) {
                case LV_BLEND_MODE_ADDITIVE: run.template operator()<LV_BLEND_MODE_ADDITIVE>(); break;
                case LV_BLEND_MODE_SUBTRACTIVE: run.template operator()<LV_BLEND_MODE_SUBTRACTIVE>(); break;
                case LV_BLEND_MODE_MULTIPLY: run.template operator()<LV_BLEND_MODE_MULTIPLY>(); break;
                case LV_BLEND_MODE_DIFFERENCE: run.template operator()<LV_BLEND_MODE_DIFFERENCE>(); break;
                // Any mode not listed above is drawn as normal blending.
                default: run.template operator()<LV_BLEND_MODE_NORMAL>(); break;
            }
        };
        switch(dsc->src_color_format) {
            case LV_COLOR_FORMAT_RGB888: go.template operator()<LV_COLOR_FORMAT_RGB888>(); break;
            case LV_COLOR_FORMAT_XRGB8888: go.template operator()<LV_COLOR_FORMAT_XRGB8888>(); break;
            case LV_COLOR_FORMAT_ARGB8888: go.template operator()<LV_COLOR_FORMAT_ARGB8888>(); break;
            case LV_COLOR_FORMAT_RGB565: go.template operator()<LV_COLOR_FORMAT_RGB565>(); break;
            case LV_COLOR_FORMAT_RGB565A8: go.template operator()<LV_COLOR_FORMAT_RGB565A8>(); break;
            case LV_COLOR_FORMAT_L8: go.template operator()<LV_COLOR_FORMAT_L8>(); break;
            case LV_COLOR_FORMAT_AL88: go.template operator()<LV_COLOR_FORMAT_AL88>(); break;
            default: break;
        }
    });
}
