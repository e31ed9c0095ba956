// Draw buffers and pixel access in every colour format.

#include "lv_draw_buf.h"

#include "lv_internal.h"

namespace {

bool is_indexed(lv_color_format_t cf) { return cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8; }
bool is_alpha_only(lv_color_format_t cf) { return cf >= LV_COLOR_FORMAT_A1 && cf <= LV_COLOR_FORMAT_A8; }

/* Value of a sub-byte pixel: the leftmost pixel sits in the most significant bits. */
uint8_t get_packed(const uint8_t* row, int32_t x, uint8_t bpp) {
    uint32_t bit = static_cast<uint32_t>(x) * bpp;
    uint8_t shift = static_cast<uint8_t>(8 - bpp - (bit & 7));
    return static_cast<uint8_t>((row[bit >> 3] >> shift) & ((1u << bpp) - 1));
}

void set_packed(uint8_t* row, int32_t x, uint8_t bpp, uint8_t v) {
    uint32_t bit = static_cast<uint32_t>(x) * bpp;
    uint8_t shift = static_cast<uint8_t>(8 - bpp - (bit & 7));
    uint8_t mask = static_cast<uint8_t>(((1u << bpp) - 1) << shift);
    row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

/* Scales an n-bit value to 0..255 and back. */
uint8_t widen(uint8_t v, uint8_t bpp) { return static_cast<uint8_t>(v * 255u / ((1u << bpp) - 1)); }
uint8_t narrow(uint8_t v, uint8_t bpp) {
    return static_cast<uint8_t>((v * ((1u << bpp) - 1) + 127u) / 255u);
}

uint8_t* pixels(const lv_draw_buf_t* b) {
    return b->data + lv_color_format_get_palette_size(static_cast<lv_color_format_t>(b->header.cf));
}

uint8_t nearest_index(const lv_draw_buf_t* b, uint8_t bpp, lv_color32_t c) {
    const auto* pal = reinterpret_cast<const lv_color32_t*>(b->data);
    uint32_t best = 0, best_dist = UINT32_MAX;
    for(uint32_t i = 0; i < (1u << bpp); i++) {
        auto d = [](int a, int b2) { return static_cast<uint32_t>((a - b2) * (a - b2)); };
        uint32_t dist = d(pal[i].red, c.red) + d(pal[i].green, c.green) + d(pal[i].blue, c.blue) +
                        d(pal[i].alpha, c.alpha);
        if(dist < best_dist) {
            best_dist = dist;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

uint32_t lv_color_format_get_palette_size(lv_color_format_t cf) {
    return is_indexed(cf) ? (1u << lv_color_format_get_bpp(cf)) * 4u : 0u;
}

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    return (w * lv_color_format_get_bpp(cf) + 7u) / 8u;
}

void lv_draw_buf_init(lv_draw_buf_t* b, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void* data, uint32_t data_size) {
    std::memset(b, 0, sizeof(*b));
    b->header.magic = LV_IMAGE_HEADER_MAGIC;
    b->header.cf = cf;
    b->header.flags = LV_IMAGE_FLAGS_MODIFIABLE;
    b->header.w = w;
    b->header.h = h;
    b->header.stride = stride ? stride : lv_draw_buf_width_to_stride(w, cf);
    b->data = static_cast<uint8_t*>(data);
    b->unaligned_data = data;
    b->data_size = data_size;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    uint32_t min_stride = lv_draw_buf_width_to_stride(w, cf);
    if(min_stride == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF) return nullptr;
    if(stride == 0) stride = min_stride;
    if(stride < min_stride || stride > 0xFFFF) return nullptr;
    uint32_t size = lv_color_format_get_palette_size(cf) + stride * h;
    auto* b = static_cast<lv_draw_buf_t*>(lv_malloc(sizeof(lv_draw_buf_t)));
    lv_draw_buf_init(b, w, h, cf, stride, lv_malloc_zeroed(size), size);
    b->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    return b;
}

void lv_draw_buf_destroy(lv_draw_buf_t* b) {
    if(!b) return;
    if(b->header.flags & LV_IMAGE_FLAGS_ALLOCATED) lv_free(b->unaligned_data);
    lv_free(b);
}

void lv_draw_buf_clear(lv_draw_buf_t* b, const lv_area_t* area) {
    lv_area_t a;
    lv_area_set(&a, 0, 0, b->header.w - 1, b->header.h - 1);
    if(area && !lv_area_intersect(&a, &a, area)) return;
    for(int32_t y = a.y1; y <= a.y2; y++) {
        for(int32_t x = a.x1; x <= a.x2; x++) {
            auto cf = static_cast<lv_color_format_t>(b->header.cf);
            uint8_t bpp = lv_color_format_get_bpp(cf);
            uint8_t* row = pixels(b) + y * b->header.stride;
            if(bpp < 8) set_packed(row, x, bpp, 0);
            else std::memset(row + x * (bpp / 8), 0, bpp / 8);
        }
    }
}

void lv_draw_buf_set_palette(lv_draw_buf_t* b, uint8_t index, lv_color32_t color) {
    auto cf = static_cast<lv_color_format_t>(b->header.cf);
    if(!is_indexed(cf) || index >= (1u << lv_color_format_get_bpp(cf))) return;
    reinterpret_cast<lv_color32_t*>(b->data)[index] = color;
}

void lv_draw_buf_from_image(lv_draw_buf_t* b, const lv_image_dsc_t* img) {
    std::memset(b, 0, sizeof(*b));
    b->header = img->header;
    b->header.flags &= ~(LV_IMAGE_FLAGS_MODIFIABLE | LV_IMAGE_FLAGS_ALLOCATED);
    if(b->header.stride == 0) b->header.stride = lv_draw_buf_width_to_stride(b->header.w, (lv_color_format_t)b->header.cf);
    b->data = const_cast<uint8_t*>(img->data);
    b->data_size = img->data_size;
}

lv_color32_t lv_draw_buf_get_pixel(const lv_draw_buf_t* b, int32_t x, int32_t y) {
    lv_color32_t c = {0, 0, 0, 0};
    if(x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return c;
    auto cf = static_cast<lv_color_format_t>(b->header.cf);
    uint8_t bpp = lv_color_format_get_bpp(cf);
    const uint8_t* row = pixels(b) + y * b->header.stride;
    if(is_indexed(cf)) {
        uint8_t i = bpp < 8 ? get_packed(row, x, bpp) : row[x];
        return reinterpret_cast<const lv_color32_t*>(b->data)[i];
    }
    if(is_alpha_only(cf)) {
        c.alpha = bpp < 8 ? widen(get_packed(row, x, bpp), bpp) : row[x];
        return c;
    }
    const uint8_t* p = row + x * (bpp / 8);
    switch(cf) {
        case LV_COLOR_FORMAT_L8: return {p[0], p[0], p[0], 255};
        case LV_COLOR_FORMAT_AL88: return {p[0], p[0], p[0], p[1]};
        case LV_COLOR_FORMAT_RGB565: {
            uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return {widen(v & 0x1F, 5), widen((v >> 5) & 0x3F, 6), widen(v >> 11, 5), 255};
        }
        case LV_COLOR_FORMAT_RGB888: return {p[0], p[1], p[2], 255};
        case LV_COLOR_FORMAT_XRGB8888: return {p[0], p[1], p[2], 255};
        case LV_COLOR_FORMAT_ARGB8888: {
            c = {p[0], p[1], p[2], p[3]};
            if((b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) && c.alpha && c.alpha < 255) {
                auto un = [a = c.alpha](uint8_t v) { return static_cast<uint8_t>(v >= a ? 255 : (v * 255 + a / 2) / a); };
                c = {un(c.blue), un(c.green), un(c.red), c.alpha};
            }
            return c;
        }
        default: return c;
    }
}

void lv_draw_buf_set_pixel(lv_draw_buf_t* b, int32_t x, int32_t y, lv_color32_t c) {
    if(x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return;
    auto cf = static_cast<lv_color_format_t>(b->header.cf);
    uint8_t bpp = lv_color_format_get_bpp(cf);
    uint8_t* row = pixels(b) + y * b->header.stride;
    if(is_indexed(cf)) {
        uint8_t i = nearest_index(b, bpp, c);
        if(bpp < 8) set_packed(row, x, bpp, i);
        else row[x] = i;
        return;
    }
    if(is_alpha_only(cf)) {
        if(bpp < 8) set_packed(row, x, bpp, narrow(c.alpha, bpp));
        else row[x] = c.alpha;
        return;
    }
    uint8_t* p = row + x * (bpp / 8);
    uint8_t l = lv_color_luminance(lv_color_make(c.red, c.green, c.blue));
    switch(cf) {
        case LV_COLOR_FORMAT_L8: p[0] = l; break;
        case LV_COLOR_FORMAT_AL88: p[0] = l; p[1] = c.alpha; break;
        case LV_COLOR_FORMAT_RGB565: {
            uint16_t v = static_cast<uint16_t>((narrow(c.red, 5) << 11) | (narrow(c.green, 6) << 5) | narrow(c.blue, 5));
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case LV_COLOR_FORMAT_RGB888: p[0] = c.blue; p[1] = c.green; p[2] = c.red; break;
        case LV_COLOR_FORMAT_XRGB8888: p[0] = c.blue; p[1] = c.green; p[2] = c.red; p[3] = 255; break;
        case LV_COLOR_FORMAT_ARGB8888:
            if(b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) {
                auto pm = [a = c.alpha](uint8_t v) { return static_cast<uint8_t>((v * a + 127) / 255); };
                c = {pm(c.blue), pm(c.green), pm(c.red), c.alpha};
            }
            p[0] = c.blue; p[1] = c.green; p[2] = c.red; p[3] = c.alpha;
            break;
        default: break;
    }
}
