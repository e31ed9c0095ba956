/*
 * Image sources to drawable pixels. In-memory images in a drawable format are used in place;
 * files, compressed images and formats the renderer does not draw directly (indexed, 1/2/4-bit
 * alpha, the premultiplied colour format) are decoded into a cache that keeps recently used images within
 * LV_IMAGE_CACHE_SIZE bytes (images being drawn stay however large).
 */

#include "lv_internal.h"

#include <png.h>

namespace {

// Bytes at the start of a non-PNG image file that are copied straight over an lv_image_header_t;
// the palette and pixels, or the compressed block, follow directly.
constexpr uint32_t kHeaderSize = 12;

// One decoded copy, found by exactly one of two keys: the text of a path or the address of an
// in-memory image. It owns `path` and `buf`, but not what `image` points to.
struct CacheEntry {
    char* path;        /* the key of a file, or NULL */
    const void* image; /* the key of an in-memory image, or NULL */
    lv_draw_buf_t* buf;
    // How many lv_image_decoded_t results still point at `buf`. Trimming and dropping leave the
    // entry alone while this is above 0.
    uint32_t refs;
    // The value of Cache::clock at the latest lv_image_decode() of this entry; the smallest one is
    // evicted first.
    uint32_t last_use;
    bool stale; /* dropped while drawn: freed when let go, never found again */
};

// `bytes` is the sum of data_size over all entries, stale ones included, so it changes only
// together with adding or freeing an entry. `clock` counts successful cached decodes and orders
// entries by use.
struct Cache {
    LvArray<CacheEntry*> entries;
    uint32_t bytes;
    uint32_t clock;
};

Cache* cache() { return static_cast<Cache*>(lv_global.image_cache); }

// Reads little-endian byte by byte, so `p` needs no alignment: 2C 01 00 00 gives 300.
uint32_t rd32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24)); }

bool drawable(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_A8: return true;
        default: return false;
    }
}

bool known(lv_color_format_t cf) {
    return drawable(cf) || LV_COLOR_FORMAT_IS_INDEXED(cf) || cf == LV_COLOR_FORMAT_A1 || cf == LV_COLOR_FORMAT_A2 ||
           cf == LV_COLOR_FORMAT_A4 || cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
}

// A header may leave the stride at 0, meaning rows as wide as the width and format ask for.
uint32_t stride_of(const lv_image_header_t& h) {
    return h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, static_cast<lv_color_format_t>(h.cf));
}

/* Bytes of the palette and pixels (and RGB565A8's alpha plane). */
uint32_t body_size(const lv_image_header_t& h) {
    const auto cf = static_cast<lv_color_format_t>(h.cf);
    const uint32_t stride = stride_of(h);
    uint32_t size = lv_color_format_get_palette_size(cf) + stride * h.h;
    // The alpha plane has one byte per pixel where the colour plane has two, hence half the
    // stride. With stride 20 and 4 rows: 80 bytes of colour plus 40 of alpha, 120 in all.
    if(cf == LV_COLOR_FORMAT_RGB565A8) size += stride / 2 * h.h;
    return size;
}

/* `empty_ok`: a picture with no pixels still names a size (an image object takes it); it only
 * cannot be decoded. */
bool header_valid(const lv_image_header_t& h, bool empty_ok = false) {
    const auto cf = static_cast<lv_color_format_t>(h.cf);
    if(h.magic != LV_IMAGE_HEADER_MAGIC || !known(cf)) return false;
    if(!empty_ok && (h.w == 0 || h.h == 0)) return false;
    if(h.w > LV_IMAGE_MAX_SIDE || h.h > LV_IMAGE_MAX_SIDE) {
        LV_LOG_WARN("image of %ux%u: larger than images may be", static_cast<unsigned>(h.w), static_cast<unsigned>(h.h));
        return false;
    }
    // A stride shorter than a row's pixels is refused, because convert() walks the full width in
    // each row and would run into the next row, or past the end on the last one.
    return h.stride == 0 || h.stride >= lv_draw_buf_width_to_stride(h.w, cf);
}

/* LVGL's run-length code: a control byte with bit 7 set is followed by (ctrl & 0x7F) literal
 * units, otherwise by one unit repeated ctrl times. Exactly out_len bytes, or false. */
bool rle_decode(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len, uint32_t unit) {
    uint32_t ip = 0;
    uint32_t op = 0;
    while(op < out_len) {
        if(ip >= in_len) return false;
        const uint8_t ctrl = in[ip++];
        const uint32_t count = ctrl & 0x7Fu;
        const uint32_t bytes = count * unit;
        // A zero count would make no progress, and a run crossing the end of the output means the
        // data does not match its header.
        if(count == 0 || bytes > out_len - op) return false;
        if(ctrl & 0x80) {
            if(bytes > in_len - ip) return false;
            std::memcpy(out + op, in + ip, bytes);
            ip += bytes;
        }
        else {
            if(unit > in_len - ip) return false;
            for(uint32_t i = 0; i < count; i++) std::memcpy(out + op + i * unit, in + ip, unit);
            ip += unit;
        }
        op += bytes;
    }
    return true;
}

/* A drawable copy of an uncompressed image body (palette and pixels at `data`). */
lv_draw_buf_t* convert(const lv_image_header_t& h, const uint8_t* data) {
    const auto cf = static_cast<lv_color_format_t>(h.cf);
    const uint32_t stride = stride_of(h);
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        lv_draw_buf_t* out = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_ARGB8888, 0);
        if(!out) return nullptr;
        const uint32_t bpp = lv_color_format_get_bpp(cf);
        const uint8_t* palette = data;
        const uint8_t* px = data + lv_color_format_get_palette_size(cf);
        for(uint32_t y = 0; y < h.h; y++) {
            const uint8_t* row = px + y * stride;
            uint8_t* o = out->data + y * out->header.stride;
            for(uint32_t x = 0; x < h.w; x++, o += 4) {
                const uint32_t bit = x * bpp;
                // Pixels are packed from the highest bit down. With 4 bits per pixel, x = 3 starts
                // at bit 12: byte 1, shift 8 - 4 - 4 = 0, so the low half of that byte.
                const uint32_t idx = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
                // Palette entries are already four bytes in ARGB8888 order, so they are copied
                // unchanged.
                std::memcpy(o, palette + idx * 4, 4);
            }
        }
        return out;
    }
    if(cf == LV_COLOR_FORMAT_A1 || cf == LV_COLOR_FORMAT_A2 || cf == LV_COLOR_FORMAT_A4) {
        lv_draw_buf_t* out = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_A8, 0);
        if(!out) return nullptr;
        const uint32_t bpp = lv_color_format_get_bpp(cf);
        const uint32_t max = (1u << bpp) - 1;
        for(uint32_t y = 0; y < h.h; y++) {
            const uint8_t* row = data + y * stride;
            uint8_t* o = out->data + y * out->header.stride;
            for(uint32_t x = 0; x < h.w; x++) {
                const uint32_t bit = x * bpp;
                // Stretches the small range to 0..255 so that the largest value becomes fully
                // opaque: 2-bit alpha 2 gives 2 * 255 / 3 = 170, and 3 gives 255.
                o[x] = static_cast<uint8_t>(((row[bit >> 3] >> (8 - bpp - (bit & 7))) & max) * 255u / max);
            }
        }
        return out;
    }
    /* An ARGB8888 image flagged premultiplied is drawn as it is stored, alpha applied again, as
     * LVGL 9.4 draws it; only the premultiplied colour format is taken back to straight alpha. */
    if(cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) {
        lv_draw_buf_t* out = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_ARGB8888, 0);
        if(!out) return nullptr;
        for(uint32_t y = 0; y < h.h; y++) {
            const uint8_t* s = data + y * stride;
            uint8_t* o = out->data + y * out->header.stride;
            for(uint32_t x = 0; x < h.w; x++, s += 4, o += 4) {
                const uint32_t a = s[3];
                // Undoes the multiplication: a stored 64 at alpha 128 becomes 64 * 255 / 128 =
                // 127. Alpha 0 would divide by zero and has no colour to recover, so it gives 0. A
                // colour larger than its alpha would exceed a byte, hence the limit of 255.
                for(int c = 0; c < 3; c++) o[c] = static_cast<uint8_t>(a ? LV_MIN(255u, s[c] * 255u / a) : 0);
                o[3] = static_cast<uint8_t>(a);
            }
        }
        return out;
    }
    /* Already drawable: a copy (the source is a file's memory, about to be freed). */
    lv_draw_buf_t* out = lv_draw_buf_create(h.w, h.h, cf, stride);
    if(!out) return nullptr;
    // `out` was created with the source's stride, so rows and any alpha plane line up and one
    // block copy does.
    std::memcpy(out->data, data, body_size(h));
    return out;
}

/* The body of an image (after its header) to a drawable buffer, uncompressing it first. */
lv_draw_buf_t* decode_body(const lv_image_header_t& h, const uint8_t* body, uint32_t body_len) {
    if(!header_valid(h)) return nullptr;
    const uint32_t need = body_size(h);
    if(!(h.flags & LV_IMAGE_FLAGS_COMPRESSED)) {
        if(body_len < need) return nullptr;
        return convert(h, body);
    }
    // A compressed body starts with three 32-bit words: method, compressed length and uncompressed
    // length. Checking for these 12 bytes first keeps `body_len - 12` below from wrapping.
    if(body_len < 12) return nullptr;
    const uint32_t method = rd32(body);
    const uint32_t clen = rd32(body + 4);
    const uint32_t dlen = rd32(body + 8);
    // The stated uncompressed length has to equal what the header implies, because `plain` is
    // allocated with that size and convert() reads all of it.
    if(method != LV_IMAGE_COMPRESS_RLE || dlen != need || clen > body_len - 12) return nullptr;
    auto* plain = static_cast<uint8_t*>(lv_malloc(need));
    if(!plain) return nullptr;
    const uint32_t unit = lv_color_format_get_size(static_cast<lv_color_format_t>(h.cf));
    lv_draw_buf_t* out = nullptr;
    // Runs repeat whole pixels, so the unit is the pixel size in bytes; a size of 0 falls back to
    // single bytes, as a zero unit would produce no output.
    if(rle_decode(body + 12, clen, plain, need, unit ? unit : 1)) {
        lv_image_header_t plain_h = h;
        plain_h.flags &= ~LV_IMAGE_FLAGS_COMPRESSED;
        out = convert(plain_h, plain);
    }
    lv_free(plain);
    return out;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

lv_draw_buf_t* decode_png(const uint8_t* data, uint32_t size) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&img, data, size)) return nullptr;
    /* libpng's BGRA is the byte order of ARGB8888 pixels. */
    img.format = PNG_FORMAT_BGRA;
    lv_draw_buf_t* buf = nullptr;
    // The size comes from the file, so it is checked before memory is allocated for it.
    if(img.width > 0 && img.height > 0 && img.width <= LV_IMAGE_MAX_SIDE && img.height <= LV_IMAGE_MAX_SIDE) {
        buf = lv_draw_buf_create(img.width, img.height, LV_COLOR_FORMAT_ARGB8888, 0);
    }
    // The row stride is counted in components, which are single bytes in 8-bit BGRA. If no buffer
    // was made, the read is skipped and the libpng state from the begin call still has to be
    // freed.
    if(!buf || !png_image_finish_read(&img, nullptr, buf->data, static_cast<png_int_32>(buf->header.stride), nullptr)) {
        png_image_free(&img);
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    return buf;
}

// PNG is recognised by its signature, not by the file name; anything else is taken as a binary
// image. The file's memory is freed before returning, which is why the decoders hand back copies.
lv_draw_buf_t* decode_file(const char* path) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if(lv_fs_load_file(path, &data, &size) != LV_FS_RES_OK) return nullptr;
    lv_draw_buf_t* buf = nullptr;
    if(size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        buf = decode_png(data, size);
    }
    else if(size >= kHeaderSize) {
        lv_image_header_t h;
        std::memcpy(&h, data, kHeaderSize);
        buf = decode_body(h, data + kHeaderSize, size - kHeaderSize);
    }
    lv_free(data);
    if(!buf) LV_LOG_WARN("cannot decode %s", path);
    return buf;
}

// Does not touch the entry list: the caller must take the pointer out, or discard the whole list,
// before anything walks it again.
void free_entry(CacheEntry* e) {
    cache()->bytes -= e->buf->data_size;
    lv_free(e->path);
    lv_draw_buf_destroy(e->buf);
    lv_free(e);
}

/* Drops the least recently used images nobody draws until the cache fits its budget. */
void trim() {
    Cache* c = cache();
    // Each round frees one entry and lowers `bytes`. With last_use values 5, 3 and 9 where the
    // second is being drawn, 5 goes first.
    while(c->bytes > LV_IMAGE_CACHE_SIZE) {
        int32_t oldest = -1;
        for(uint32_t i = 0; i < c->entries.count; i++) {
            CacheEntry* e = c->entries[i];
            if(e->refs == 0 && (e->stale || oldest < 0 || e->last_use < c->entries[static_cast<uint32_t>(oldest)]->last_use)) {
                oldest = static_cast<int32_t>(i);
            }
        }
        // Everything left is being drawn, so the cache stays over budget until
        // lv_image_decoded_release() trims again.
        if(oldest < 0) return;
        free_entry(c->entries[static_cast<uint32_t>(oldest)]);
        c->entries.erase(static_cast<uint32_t>(oldest));
    }
}

// Paths match by their text, in-memory images by address alone. Changing the pixels behind an
// address therefore still finds the old copy until lv_image_cache_drop() is called.
CacheEntry* find(const void* src, bool is_path) {
    for(CacheEntry* e : cache()->entries) {
        if(e->stale) continue;
        if(is_path ? (e->path && std::strcmp(e->path, static_cast<const char*>(src)) == 0) : e->image == src) return e;
    }
    return nullptr;
}

// Takes over `buf` in every case, destroying it when the entry cannot be made. The new entry has
// no references yet, so the caller must count one before trim() runs.
CacheEntry* add(const void* src, bool is_path, lv_draw_buf_t* buf) {
    auto* e = static_cast<CacheEntry*>(lv_malloc_zeroed(sizeof(CacheEntry)));
    if(!e) {
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    if(is_path) {
        e->path = lv_strdup(static_cast<const char*>(src));
        if(!e->path) {
            lv_free(e);
            lv_draw_buf_destroy(buf);
            return nullptr;
        }
    }
    else {
        e->image = src;
    }
    e->buf = buf;
    Cache* c = cache();
    c->entries.push(e);
    c->bytes += buf->data_size;
    return e;
}

/* Whether an in-memory image is drawn in place. */
bool in_place(const lv_image_dsc_t* img) {
    const auto cf = static_cast<lv_color_format_t>(img->header.cf);
    return drawable(cf) && !(img->header.flags & LV_IMAGE_FLAGS_COMPRESSED);
}

}  // namespace

// The zeroed record is a valid empty cache. It has to exist before the first image that needs
// decoding, because find() and add() use it unchecked.
void lv_image_decoder_init(void) {
    auto* c = static_cast<Cache*>(lv_malloc_zeroed(sizeof(Cache)));
    LV_ASSERT_MALLOC(c);
    lv_global.image_cache = c;
}

void lv_image_decoder_deinit(void) {
    Cache* c = cache();
    if(!c) return;
    // Entries are freed whatever their reference count, so decoded images must be released
    // beforehand. The global pointer is cleared last because free_entry() reaches the cache
    // through it.
    for(CacheEntry* e : c->entries) free_entry(e);
    c->entries.reset();
    lv_free(c);
    lv_global.image_cache = nullptr;
}

// Decides by the first byte alone: printable ASCII starts a path, 0x80 and above a symbol, and the
// rest is taken for an image header, whose magic header_valid() checks later.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if(src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    const uint8_t first = *static_cast<const uint8_t*>(src);
    if(first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_VARIABLE;
}

// `header` is zeroed first and filled only on success, so a failed call leaves zeros in it.
// Success does not promise that the pixels decode: neither their length nor their content is
// checked here.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    std::memset(header, 0, sizeof(*header));
    const lv_image_src_t type = lv_image_src_get_type(src);
    if(type == LV_IMAGE_SRC_VARIABLE) {
        const auto* img = static_cast<const lv_image_dsc_t*>(src);
        const bool empty = img->header.w == 0 || img->header.h == 0;
        // Missing pixel data is accepted only for a picture with a zero side, which has a size but
        // nothing to read.
        if(!header_valid(img->header, true) || (img->data == nullptr && !empty)) return LV_RESULT_INVALID;
        *header = img->header;
        return LV_RESULT_OK;
    }
    if(type != LV_IMAGE_SRC_FILE) return LV_RESULT_INVALID;
    /* Only the header: the pixels are read when the image is drawn. */
    lv_fs_file_t f;
    if(lv_fs_open(&f, static_cast<const char*>(src), LV_FS_MODE_RD) != LV_FS_RES_OK) return LV_RESULT_INVALID;
    // Enough for a PNG's dimensions: 8 bytes of signature, 4 of chunk length, 4 of "IHDR", then 4
    // each for width and height. A shorter file is fine as long as the binary header fits.
    uint8_t head[24] = {};
    uint32_t br = 0;
    const lv_fs_res_t res = lv_fs_read(&f, head, sizeof(head), &br);
    lv_fs_close(&f);
    if(res != LV_FS_RES_OK) return LV_RESULT_INVALID;
    if(br >= 24 && std::memcmp(head, kPngSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        // PNG stores numbers big-endian, unlike rd32(): 00 00 01 40 is a width of 320.
        const uint32_t w = static_cast<uint32_t>(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19]);
        const uint32_t h = static_cast<uint32_t>(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]);
        if(w == 0 || h == 0 || w > LV_IMAGE_MAX_SIDE || h > LV_IMAGE_MAX_SIDE) return LV_RESULT_INVALID;
        header->magic = LV_IMAGE_HEADER_MAGIC;
        header->cf = LV_COLOR_FORMAT_ARGB8888;
        header->w = w;
        header->h = h;
        // Describes the picture as decode_png() will produce it, four bytes per pixel, whatever
        // the file's own pixel format.
        header->stride = w * 4;
        return LV_RESULT_OK;
    }
    if(br < kHeaderSize) return LV_RESULT_INVALID;
    lv_image_header_t h;
    std::memcpy(&h, head, kHeaderSize);
    if(!header_valid(h, true)) return LV_RESULT_INVALID;
    *header = h;
    return LV_RESULT_OK;
}

// Each success should be paired with lv_image_decoded_release(). On failure, and for images drawn
// in place, `entry` stays NULL and releasing does nothing.
bool lv_image_decode(const void* src, lv_image_decoded_t* out) {
    std::memset(out, 0, sizeof(*out));
    const lv_image_src_t type = lv_image_src_get_type(src);
    if(type != LV_IMAGE_SRC_FILE && type != LV_IMAGE_SRC_VARIABLE) return false;
    const bool is_path = type == LV_IMAGE_SRC_FILE;
    if(!is_path) {
        const auto* img = static_cast<const lv_image_dsc_t*>(src);
        if(!header_valid(img->header) || img->data == nullptr) return false;
        if(in_place(img)) {
            // The renderer reads these pixels directly, so the data must cover the whole body. The
            // caller's memory has to outlive the drawing, as no copy is made.
            if(img->data_size < body_size(img->header)) return false;
            lv_draw_buf_from_image(&out->buf, img);
            return true;
        }
    }
    Cache* c = cache();
    CacheEntry* e = find(src, is_path);
    if(!e) {
        lv_draw_buf_t* buf;
        if(is_path) {
            buf = decode_file(static_cast<const char*>(src));
        }
        else {
            const auto* img = static_cast<const lv_image_dsc_t*>(src);
            buf = decode_body(img->header, img->data, img->data_size);
        }
        if(!buf) return false;
        e = add(src, is_path, buf);
        if(!e) return false;
    }
    e->refs++;
    e->last_use = ++c->clock;
    // Copies only the descriptor; the pixels are shared with the cache entry and stay valid until
    // the release.
    out->buf = *e->buf;
    out->entry = e;
    // Runs after the reference is counted: a fresh entry with no references and last_use 0 would
    // otherwise be the first one evicted.
    trim();
    return true;
}

void lv_image_decoded_release(lv_image_decoded_t* decoded) {
    auto* e = static_cast<CacheEntry*>(decoded->entry);
    // Cleared at once, so releasing the same result twice does not lower the count twice.
    decoded->entry = nullptr;
    if(!e) return;
    LV_ASSERT(e->refs > 0);
    e->refs--;
    if(e->refs == 0 && e->stale) {
        Cache* c = cache();
        // Taken out of the list before being freed, since remove() looks the entry up by its
        // pointer and nothing may find it afterwards.
        c->entries.remove(e);
        free_entry(e);
    }
    // Letting go may have made an entry evictable that kept the cache over its budget.
    trim();
}

void lv_image_cache_drop(const void* src) {
    Cache* c = cache();
    if(!c) return;
    // Reads the first byte of `src`, so an in-memory image must be dropped before its memory is
    // freed.
    const bool is_path = src && lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE;
    // Walks backwards because erase() shifts later entries down; going forwards would skip the one
    // after each erased entry. The walk does not stop at a match, as a stale copy and a newer one
    // can share a key.
    for(uint32_t i = c->entries.count; i-- > 0;) {
        CacheEntry* e = c->entries[i];
        const bool match = !src || e->image == src || (is_path && e->path && std::strcmp(e->path, static_cast<const char*>(src)) == 0);
        if(!match) continue;
        if(e->refs > 0) {
            /* Being drawn: it goes once the drawing lets go of it. */
            e->stale = true;
            continue;
        }
        free_entry(e);
        c->entries.erase(i);
    }
}

namespace {

/* A frame with a cross: index 1 drawn, index 0 transparent. */
const uint8_t kLoadErrorData[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, /* palette: transparent, red */
    0xFF, 0x80, 0xC1, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88, 0x80,
    0x94, 0x80, 0xA2, 0x80, 0xC1, 0x80, 0xFF, 0x80,
};

}  // namespace

// Nine 1-bit pixels need 9 bits, hence the stride of 2, and the data is 8 palette bytes plus 9
// rows of 2, 26 in all. The row C1 80 is 11000001 1, setting columns 0, 1, 7 and 8. Being indexed,
// it is decoded through the cache like other indexed images.
const lv_image_dsc_t lv_image_load_error = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_I1, 0, 9, 9, 2, 0},
    sizeof(kLoadErrorData),
    kLoadErrorData,
    nullptr,
    nullptr,
};
