// Decoding images: LVGL's binary format (plain and RLE) and PNG, with a cache of decoded files.

#include "lv_image_decoder.h"

#include "lv_image_source.h"
#include "lv_internal.h"
#include "lv_png.h"

#include <cstdlib>

namespace {

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxSide = 4096;

struct CacheEntry {
    char* path;         /* the key of a file, or NULL */
    const void* image;  /* the key of a compressed in-memory image, or NULL */
    lv_draw_buf_t* buf;
};

LvArray<CacheEntry> g_cache;

uint32_t rd32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24)); }

bool header_valid(const lv_image_header_t& h) {
    auto cf = static_cast<lv_color_format_t>(h.cf);
    uint32_t min_stride = lv_draw_buf_width_to_stride(h.w, cf);
    return h.magic == LV_IMAGE_HEADER_MAGIC && min_stride > 0 && h.w > 0 && h.h > 0 && h.w <= kMaxSide &&
           h.h <= kMaxSide && (h.stride == 0 || h.stride >= min_stride);
}

bool read_header(const uint8_t* data, uint32_t size, lv_image_header_t* h) {
    if(size < kHeaderSize) return false;
    std::memcpy(h, data, kHeaderSize);
    return header_valid(*h);
}

uint32_t rle_block_size(lv_color_format_t cf) {
    uint8_t bpp = lv_color_format_get_bpp(cf);
    return bpp >= 8 ? bpp / 8u : 1u;
}

/* Decompresses exactly `out_len` bytes; false on anything short, long or malformed. */
bool rle_decode(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len, uint32_t blk) {
    uint32_t ip = 0, op = 0;
    while(op < out_len) {
        if(ip >= in_len) return false;
        uint8_t ctrl = in[ip++];
        uint32_t count = ctrl & 0x7Fu;
        if(count == 0) return false;
        uint32_t bytes = count * blk;
        if(bytes > out_len - op) return false;
        if(ctrl & 0x80) {
            if(bytes > in_len - ip) return false;
            std::memcpy(out + op, in + ip, bytes);
            ip += bytes;
        }
        else {
            if(blk > in_len - ip) return false;
            for(uint32_t i = 0; i < count; i++) std::memcpy(out + op + i * blk, in + ip, blk);
            ip += blk;
        }
        op += bytes;
    }
    return true;
}

/* Pixels of a binary image (header at `data`) into a new draw buffer of its own format. */
lv_draw_buf_t* decode_binary(const uint8_t* data, uint32_t size) {
    lv_image_header_t h;
    if(!read_header(data, size, &h)) return nullptr;
    auto cf = static_cast<lv_color_format_t>(h.cf);
    lv_draw_buf_t* buf = lv_draw_buf_create(h.w, h.h, cf, h.stride);
    if(!buf) return nullptr;
    buf->header.flags |= h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED;
    uint32_t need = buf->data_size;
    const uint8_t* body = data + kHeaderSize;
    uint32_t body_len = size - kHeaderSize;
    bool ok;
    if(h.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        ok = body_len >= 12;
        if(ok) {
            uint32_t method = rd32(body), clen = rd32(body + 4), dlen = rd32(body + 8);
            ok = method == LV_IMAGE_COMPRESS_RLE && dlen == need && clen <= body_len - 12 &&
                 rle_decode(body + 12, clen, buf->data, need, rle_block_size(cf));
        }
    }
    else {
        ok = body_len >= need;
        if(ok) std::memcpy(buf->data, body, need);
    }
    if(!ok) {
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    return buf;
}

lv_draw_buf_t* decode_bytes(const uint8_t* data, uint32_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if(size >= 8 && std::memcmp(data, kPng, 8) == 0) return lv_png_decode(data, size);
    return decode_binary(data, size);
}

CacheEntry* cache_find(const void* src, bool is_path) {
    for(CacheEntry& e : g_cache) {
        if(is_path ? (e.path && std::strcmp(e.path, static_cast<const char*>(src)) == 0) : e.image == src) return &e;
    }
    return nullptr;
}

lv_draw_buf_t* load_file(const char* path) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if(!lv_fs_load_file(path, &data, &size)) return nullptr;
    lv_draw_buf_t* buf = decode_bytes(data, size);
    lv_free(data);
    return buf;
}

/* The draw buffer of a cached source, decoding it on first use; NULL when it cannot be read. */
lv_draw_buf_t* cached(const void* src, bool is_path) {
    if(CacheEntry* e = cache_find(src, is_path)) return e->buf;
    lv_draw_buf_t* buf;
    if(is_path) {
        buf = load_file(static_cast<const char*>(src));
    }
    else {
        const auto* img = static_cast<const lv_image_dsc_t*>(src);
        /* An in-memory compressed image is its header followed by the compressed body. */
        uint32_t size = kHeaderSize + img->data_size;
        auto* bytes = static_cast<uint8_t*>(lv_malloc(size));
        std::memcpy(bytes, &img->header, kHeaderSize);
        if(img->data_size) std::memcpy(bytes + kHeaderSize, img->data, img->data_size);
        buf = decode_binary(bytes, size);
        lv_free(bytes);
    }
    if(!buf) return nullptr;
    CacheEntry e = {};
    if(is_path) {
        size_t n = std::strlen(static_cast<const char*>(src)) + 1;
        e.path = static_cast<char*>(lv_malloc(n));
        std::memcpy(e.path, src, n);
    }
    else {
        e.image = src;
    }
    e.buf = buf;
    g_cache.push(e);
    return buf;
}

void free_entry(CacheEntry& e) {
    lv_free(e.path);
    lv_draw_buf_destroy(e.buf);
}

/* A frame with a cross: index 1 drawn, index 0 transparent. */
const uint8_t kLoadErrorData[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, /* palette: transparent, red */
    0xFF, 0x80, 0xC1, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88, 0x80,
    0x94, 0x80, 0xA2, 0x80, 0xC1, 0x80, 0xFF, 0x80,
};

}  // namespace

const lv_image_dsc_t lv_image_load_error = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_I1, 0, 9, 9, 2, 0},
    sizeof(kLoadErrorData),
    kLoadErrorData,
    nullptr,
};

bool lv_image_source_open(const void* src, lv_image_decoded_t* out) {
    std::memset(out, 0, sizeof(*out));
    lv_image_src_t type = lv_image_src_get_type(src);
    if(type == LV_IMAGE_SRC_FILE) {
        lv_draw_buf_t* buf = cached(src, true);
        if(!buf) return false;
        out->buf = *buf;
        out->cache_entry = buf;
        return true;
    }
    if(type != LV_IMAGE_SRC_VARIABLE) return false;
    const auto* img = static_cast<const lv_image_dsc_t*>(src);
    if(!header_valid(img->header) || !img->data) return false;
    if(img->header.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        lv_draw_buf_t* buf = cached(src, false);
        if(!buf) return false;
        out->buf = *buf;
        out->cache_entry = buf;
        return true;
    }
    auto cf = static_cast<lv_color_format_t>(img->header.cf);
    uint32_t stride = img->header.stride ? img->header.stride : lv_draw_buf_width_to_stride(img->header.w, cf);
    if(img->data_size < lv_color_format_get_palette_size(cf) + stride * img->header.h) return false;
    lv_draw_buf_from_image(&out->buf, img);
    return true;
}

void lv_image_source_close(lv_image_decoded_t* dec) { std::memset(dec, 0, sizeof(*dec)); }

lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_image_decoded_t dec;
    if(!lv_image_source_open(src, &dec)) return LV_RESULT_INVALID;
    *header = dec.buf.header;
    lv_image_source_close(&dec);
    return LV_RESULT_OK;
}

void lv_image_cache_drop(const void* src) {
    for(uint32_t i = g_cache.count; i-- > 0;) {
        CacheEntry& e = g_cache[i];
        bool match = !src || e.image == src ||
                     (e.path && lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE && std::strcmp(e.path, static_cast<const char*>(src)) == 0);
        if(match) {
            free_entry(e);
            g_cache.erase(i);
        }
    }
    if(g_cache.count == 0) g_cache.reset();
}

void lv_draw_core_deinit() { lv_image_cache_drop(nullptr); }
