/*
 * Draw buffers and pixel access in every colour format.
 */

#include "lv_internal.h"

namespace {

// Treats a block of memory as a palette, rows of stride bytes and, for RGB565A8, an alpha plane
// after the rows, and converts single pixels between that layout and lv_color32_t. The size and
// stride functions are the base: creating and wrapping a buffer both measure with them, and the
// row accessors start from pixels(), which steps over the palette. Two header flags steer the
// rest. ALLOCATED decides whether destroying a buffer frees anything, and PREMULTIPLIED decides
// whether reading and writing ARGB8888 must undo or apply the alpha.
bool is_indexed(lv_color_format_t cf) { return LV_COLOR_FORMAT_IS_INDEXED(cf); }
bool is_alpha_only(lv_color_format_t cf) { return LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf); }

/* Value of a sub-byte pixel: the leftmost pixel sits in the most significant bits. */
uint8_t get_packed(const uint8_t* row, int32_t x, uint8_t bpp) {
    // Pixel 5 at 2 bpp starts at bit 10, so it lies in byte 1; bit & 7 is 2 and the shift 8 - 2 -
    // 2 = 4 brings it down to the lowest bits.
    const uint32_t bit = static_cast<uint32_t>(x) * bpp;
    const uint8_t shift = static_cast<uint8_t>(8 - bpp - (bit & 7));
    return static_cast<uint8_t>((row[bit >> 3] >> shift) & ((1u << bpp) - 1));
}

void set_packed(uint8_t* row, int32_t x, uint8_t bpp, uint8_t v) {
    const uint32_t bit = static_cast<uint32_t>(x) * bpp;
    const uint8_t shift = static_cast<uint8_t>(8 - bpp - (bit & 7));
    // The mask covers this pixel's bits alone, so neighbours in the same byte keep their values
    // and bits of v beyond bpp are cut off. Pixel 3 at 1 bpp gives shift 4 and mask 0x10.
    const uint8_t mask = static_cast<uint8_t>(((1u << bpp) - 1) << shift);
    row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

/* Scales an n-bit value to 0..255 and back. */
uint8_t widen(uint8_t v, uint8_t bpp) { return static_cast<uint8_t>(v * 255u / ((1u << bpp) - 1)); }
// Adding 127 rounds to the nearest step, which makes up for widen() truncating: 2 at 2 bpp widens
// to 170, and 170 * 3 + 127 = 637 divided by 255 gives 2 again.
uint8_t narrow(uint8_t v, uint8_t bpp) { return static_cast<uint8_t>((v * ((1u << bpp) - 1) + 127u) / 255u); }

uint8_t* pixels(const lv_draw_buf_t* b) {
    return b->data + lv_color_format_get_palette_size(static_cast<lv_color_format_t>(b->header.cf));
}

// Searches the whole palette by squared distance over all four channels, alpha included, on each
// call. The strict comparison keeps the lowest index on a tie, so with a palette of equal entries
// every colour maps to index 0.
uint8_t nearest_index(const lv_draw_buf_t* b, uint8_t bpp, lv_color32_t c) {
    const auto* pal = reinterpret_cast<const lv_color32_t*>(b->data);
    uint32_t best = 0;
    uint32_t best_dist = UINT32_MAX;
    for(uint32_t i = 0; i < (1u << bpp); i++) {
        // The parameters are int so that the difference can go negative before it is squared; four
        // squares add up to at most 260100.
        const auto d = [](int a, int b2) { return static_cast<uint32_t>((a - b2) * (a - b2)); };
        const uint32_t dist = d(pal[i].red, c.red) + d(pal[i].green, c.green) + d(pal[i].blue, c.blue) + d(pal[i].alpha, c.alpha);
        if(dist < best_dist) {
            best_dist = dist;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

/* Bytes the pixels of w x h take at `stride` (the palette and RGB565A8's alpha plane included). */
uint32_t lv_draw_buf_data_size_of(uint32_t h, lv_color_format_t cf, uint32_t stride) {
    // The stride counts colour bytes only. RGB565A8 stores two of them per pixel and one alpha
    // byte, hence the extra half stride per row: stride 20 and 4 rows need 80 + 40 = 120 bytes.
    uint32_t size = lv_color_format_get_palette_size(cf) + stride * h;
    if(cf == LV_COLOR_FORMAT_RGB565A8) size += stride / 2 * h;
    return size;
}

uint32_t lv_color_format_get_palette_size(lv_color_format_t cf) {
    // Four bytes per ARGB8888 entry: a 4 bpp format has 16 entries and so 64 bytes in front of its
    // pixels.
    return is_indexed(cf) ? (1u << lv_color_format_get_bpp(cf)) * 4u : 0u;
}

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    // Adding 7 rounds a partly used byte up: 9 pixels at 1 bpp take 2 bytes. A format with 0 bpp
    // yields 0, which lv_draw_buf_create() takes as its sign to refuse.
    return (w * lv_color_format_get_bpp(cf) + 7u) / 8u;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* b, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride, void* data,
                             uint32_t data_size) {
    // Cleared before the size check, so a refused buffer ends up with a null data pointer and no
    // flags.
    std::memset(b, 0, sizeof(*b));
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    if(data_size < lv_draw_buf_data_size_of(h, cf, stride)) return LV_RESULT_INVALID;
    b->header.magic = LV_IMAGE_HEADER_MAGIC;
    b->header.cf = cf;
    // ALLOCATED stays off, since the memory belongs to the caller and lv_draw_buf_destroy() must
    // leave it alone.
    b->header.flags = LV_IMAGE_FLAGS_MODIFIABLE;
    b->header.w = w;
    b->header.h = h;
    b->header.stride = stride;
    b->data = static_cast<uint8_t*>(data);
    b->unaligned_data = data;
    b->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    const uint32_t min_stride = lv_draw_buf_width_to_stride(w, cf);
    // Width, height and stride are 16-bit fields in the header, so larger values would be cut off
    // there; they are refused before anything is allocated.
    if(min_stride == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF) return nullptr;
    if(stride == 0) stride = min_stride;
    if(stride < min_stride || stride > 0xFFFF) return nullptr;
    const uint32_t size = lv_draw_buf_data_size_of(h, cf, stride);
    auto* b = static_cast<lv_draw_buf_t*>(lv_malloc(sizeof(lv_draw_buf_t)));
    if(!b) return nullptr;
    void* data = lv_malloc_zeroed(size);
    if(!data) {
        lv_free(b);
        return nullptr;
    }
    // The result needs no check: the size was computed from the same height, format and stride
    // that the call tests it against.
    lv_draw_buf_init(b, w, h, cf, stride, data, size);
    // Has to follow lv_draw_buf_init(), which overwrites the flags.
    b->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    return b;
}

lv_draw_buf_t* lv_draw_buf_dup(const lv_draw_buf_t* src) {
    lv_draw_buf_t* b = lv_draw_buf_create(src->header.w, src->header.h, static_cast<lv_color_format_t>(src->header.cf),
                                          src->header.stride);
    if(!b) return nullptr;
    // The palette sits at the start of the data and is copied along. The smaller size bounds the
    // copy, because the source's data_size may differ from what its dimensions call for; a
    // shortfall stays zero.
    std::memcpy(b->data, src->data, LV_MIN(b->data_size, src->data_size));
    // The bytes are copied raw, so flags that describe them, such as PREMULTIPLIED, must go along.
    // The copy itself owns its memory and may be written, whatever the source was.
    b->header.flags = static_cast<uint16_t>((src->header.flags & ~LV_IMAGE_FLAGS_ALLOCATED) | LV_IMAGE_FLAGS_ALLOCATED |
                                            LV_IMAGE_FLAGS_MODIFIABLE);
    return b;
}

void lv_draw_buf_destroy(lv_draw_buf_t* b) {
    if(!b) return;
    // Without the flag neither the data nor the structure is freed, so a wrapped buffer may sit on
    // the stack or inside another object.
    if(b->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        lv_free(b->unaligned_data);
        lv_free(b);
    }
}

void lv_draw_buf_clear(lv_draw_buf_t* b, const lv_area_t* area) {
    const auto cf = static_cast<lv_color_format_t>(b->header.cf);
    const uint8_t bpp = lv_color_format_get_bpp(cf);
    lv_area_t a;
    lv_area_set(&a, 0, 0, static_cast<int32_t>(b->header.w) - 1, static_cast<int32_t>(b->header.h) - 1);
    // The area is in buffer coordinates and is cut to the buffer; when nothing is left, nothing is
    // touched.
    if(area && !lv_area_intersect(&a, &a, area)) return;
    for(int32_t y = a.y1; y <= a.y2; y++) {
        uint8_t* row = pixels(b) + y * b->header.stride;
        if(bpp >= 8) {
            std::memset(row + a.x1 * (bpp / 8), 0, static_cast<size_t>(lv_area_get_width(&a)) * (bpp / 8));
            continue;
        }
        // Pixel by pixel, because the first and last byte of a row may also hold pixels outside
        // the area.
        for(int32_t x = a.x1; x <= a.x2; x++) set_packed(row, x, bpp, 0);
    }
}

void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    const uint8_t bpp = lv_color_format_get_bpp(static_cast<lv_color_format_t>(buf->header.cf));
    // Does no bounds check. For sub-byte formats the division drops the bit position: x = 5 at 2
    // bpp gives byte 1, and the caller must find the bits inside it.
    return pixels(buf) + y * buf->header.stride + (x * bpp) / 8;
}

void lv_draw_buf_set_palette(lv_draw_buf_t* b, uint8_t index, lv_color32_t color) {
    const auto cf = static_cast<lv_color_format_t>(b->header.cf);
    // Entries past the palette would land in the pixels behind it. Changing an entry recolours
    // each pixel that holds the index without touching the pixel data.
    if(!is_indexed(cf) || index >= (1u << lv_color_format_get_bpp(cf))) return;
    reinterpret_cast<lv_color32_t*>(b->data)[index] = color;
}

void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag) { draw_buf->header.flags |= flag; }

void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag) { draw_buf->header.flags &= ~flag; }

bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag) {
    return (draw_buf->header.flags & flag) != 0;
}

lv_result_t lv_draw_buf_premultiply(lv_draw_buf_t* b) {
    // A second pass would darken the colours again, so a buffer that already has the flag is
    // refused.
    if(b->header.cf != LV_COLOR_FORMAT_ARGB8888 || (b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED)) return LV_RESULT_INVALID;
    for(uint32_t y = 0; y < b->header.h; y++) {
        uint8_t* p = b->data + y * b->header.stride;
        for(uint32_t x = 0; x < b->header.w; x++, p += 4) {
            // Bytes 0 to 2 are the colours and byte 3 is the alpha, which stays as it is: 200 at
            // alpha 128 becomes 100.
            for(int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(LV_UDIV255(p[c] * p[3]));
        }
    }
    b->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
    return LV_RESULT_OK;
}

lv_result_t lv_draw_buf_from_image(lv_draw_buf_t* b, const lv_image_dsc_t* img) {
    std::memset(b, 0, sizeof(*b));
    b->header = img->header;
    // The view does not own the pixels, so destroying it must free nothing, even if the image's
    // header carried ALLOCATED from the buffer it was made of.
    b->header.flags &= ~(LV_IMAGE_FLAGS_MODIFIABLE | LV_IMAGE_FLAGS_ALLOCATED);
    // A header with no stride means rows packed without padding.
    if(b->header.stride == 0)
        b->header.stride = lv_draw_buf_width_to_stride(b->header.w, static_cast<lv_color_format_t>(b->header.cf));
    // The cast only fits the field's type. The pixels remain the image's, possibly in read-only
    // memory, and must outlive the view.
    b->data = const_cast<uint8_t*>(img->data);
    b->unaligned_data = b->data;
    b->data_size = img->data_size;
    return LV_RESULT_OK;
}

void lv_draw_buf_to_image(const lv_draw_buf_t* buf, lv_image_dsc_t* img) {
    std::memset(img, 0, sizeof(*img));
    // The descriptor borrows the pixels and copies the header with its flags, so it is valid only
    // as long as the buffer's data is.
    img->header = buf->header;
    img->data = buf->data;
    img->data_size = buf->data_size;
}

lv_color32_t lv_draw_buf_get_pixel(const lv_draw_buf_t* b, int32_t x, int32_t y) {
    lv_color32_t c = {0, 0, 0, 0};
    if(x < 0 || y < 0 || x >= static_cast<int32_t>(b->header.w) || y >= static_cast<int32_t>(b->header.h)) return c;
    const auto cf = static_cast<lv_color_format_t>(b->header.cf);
    const uint8_t bpp = lv_color_format_get_bpp(cf);
    const uint8_t* row = pixels(b) + y * b->header.stride;
    if(is_indexed(cf)) {
        const uint8_t i = bpp < 8 ? get_packed(row, x, bpp) : row[x];
        // The palette entry is returned whole, so its own alpha is the pixel's alpha.
        return reinterpret_cast<const lv_color32_t*>(b->data)[i];
    }
    if(is_alpha_only(cf)) {
        // The colour stays black and only the alpha carries information: a stored 2 at 2 bpp reads
        // as 170.
        c.alpha = bpp < 8 ? widen(get_packed(row, x, bpp), bpp) : row[x];
        return c;
    }
    const uint8_t* p = row + x * (bpp / 8);
    switch(cf) {
        case LV_COLOR_FORMAT_L8: return {p[0], p[0], p[0], 255};
        case LV_COLOR_FORMAT_AL88: return {p[0], p[0], p[0], p[1]};
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565A8: {
            // Low byte first, assembled from bytes so that the row needs no 16-bit alignment.
            const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            uint8_t a = 255;
            // The alpha plane starts after all colour rows, with half their stride. At stride 20
            // and height 4, pixel (3, 1) has its alpha at 80 + 10 + 3 = 93.
            if(cf == LV_COLOR_FORMAT_RGB565A8) a = pixels(b)[b->header.stride * b->header.h + y * (b->header.stride / 2) + x];
            return {widen(v & 0x1F, 5), widen((v >> 5) & 0x3F, 6), widen(static_cast<uint8_t>(v >> 11), 5), a};
        }
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888: return {p[0], p[1], p[2], 255};
        case LV_COLOR_FORMAT_ARGB8888: {
            c = {p[0], p[1], p[2], p[3]};
            // Callers get straight colours. Alpha 0 would divide by zero, and at 255 the stored
            // colours are already right.
            if((b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) && c.alpha && c.alpha < 255) {
                // A channel at or above the alpha is held at 255 instead of overflowing the byte.
                // Rounding loses a little: 200 stored as 100 at alpha 128 reads back as 199.
                const auto un = [a = c.alpha](uint8_t v) { return static_cast<uint8_t>(v >= a ? 255 : (v * 255 + a / 2) / a); };
                c = {un(c.blue), un(c.green), un(c.red), c.alpha};
            }
            return c;
        }
        default: return c;
    }
}

void lv_draw_buf_set_pixel(lv_draw_buf_t* b, int32_t x, int32_t y, lv_color32_t c) {
    if(x < 0 || y < 0 || x >= static_cast<int32_t>(b->header.w) || y >= static_cast<int32_t>(b->header.h)) return;
    const auto cf = static_cast<lv_color_format_t>(b->header.cf);
    const uint8_t bpp = lv_color_format_get_bpp(cf);
    uint8_t* row = pixels(b) + y * b->header.stride;
    if(is_indexed(cf)) {
        // The palette is only searched, never changed, so it has to be filled before pixels are
        // written.
        const uint8_t i = nearest_index(b, bpp, c);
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
    // The grey formats keep the brightness only; L8 drops the alpha as well.
    const uint8_t l = lv_color32_luminance(c);
    switch(cf) {
        case LV_COLOR_FORMAT_L8: p[0] = l; break;
        case LV_COLOR_FORMAT_AL88:
            p[0] = l;
            p[1] = c.alpha;
            break;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565A8: {
            // Red lands in the top five bits: pure red gives 0xF800, stored as 0x00 and then 0xF8.
            const uint16_t v = static_cast<uint16_t>((narrow(c.red, 5) << 11) | (narrow(c.green, 6) << 5) | narrow(c.blue, 5));
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            if(cf == LV_COLOR_FORMAT_RGB565A8) pixels(b)[b->header.stride * b->header.h + y * (b->header.stride / 2) + x] = c.alpha;
            break;
        }
        // Only three bytes may be written, as the fourth already belongs to the next pixel.
        case LV_COLOR_FORMAT_RGB888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            break;
        case LV_COLOR_FORMAT_XRGB8888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = 255;
            break;
        case LV_COLOR_FORMAT_ARGB8888:
            // Takes a straight colour and multiplies it here, the counterpart of what
            // lv_draw_buf_get_pixel() undoes.
            if(b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) {
                const auto pm = [a = c.alpha](uint8_t v) { return static_cast<uint8_t>((v * a + 127) / 255); };
                c = {pm(c.blue), pm(c.green), pm(c.red), c.alpha};
            }
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = c.alpha;
            break;
        default: break;
    }
}
