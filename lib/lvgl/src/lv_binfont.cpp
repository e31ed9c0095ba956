// LVGL's binary font format as lv_font_conv writes it: tables "head", "cmap", "loca", "glyf" and
// an optional "kern". Every offset and length is checked against the file, so a corrupt file
// gives NULL, never a read outside it. Bitmaps are expanded to A8 when the font is loaded.

#include "lv_font.h"
#include "lv_internal.h"

#include <algorithm>

namespace {

// Turns a binary font held in memory into a heap record that answers glyph queries through the
// lv_font_t callbacks. parse checks the head, locates the tables, then fills the code point map,
// the glyph metrics, the expanded bitmaps and the optional kerning, in that order; a failed check
// on the way frees the whole record. A later lookup walks the fallback chain into get_glyph_dsc,
// which searches the sorted map and adds kerning, and the descriptor it fills leads
// get_glyph_bitmap to the pixels. The record keeps copies of what it needs, so the source buffer
// may go once loading ends.
struct Glyph {
    // Index of the glyph's first pixel in BinFont::bitmaps, which holds one byte per pixel with no
    // padding between rows.
    uint32_t bitmap_ofs;
    uint16_t adv16; /* advance in 1/16 pixels */
    uint16_t w, h;
    int16_t x, y;
};

struct CmapEntry {
    uint32_t code;
    uint32_t gid;
};

// Owns each array it points to. font.dsc points back to this same record, so the record must stay
// at its address while the font is in use.
struct BinFont {
    lv_font_t font;
    Glyph* glyphs;
    uint32_t glyph_count;
    CmapEntry* cmap;
    uint32_t cmap_count;
    uint8_t* bitmaps;
    uint8_t bpp;
    /* kerning */
    uint8_t kern_format; /* 0: none, 1: sorted pairs, 3: classes */
    uint16_t kern_scale; /* FP12.4 */
    uint32_t kern_pairs;
    uint32_t* kern_keys; /* (left << 16) | right, sorted */
    int8_t* kern_values;
    // Length of left_map and right_map; a glyph id at or past it gets no class kerning.
    uint16_t class_glyphs;
    uint8_t left_classes, right_classes;
    uint8_t* left_map;
    uint8_t* right_map;
};

// Little-endian access to the file. A read outside it yields 0 and clears ok for good, so a caller
// can read a run of fields and test ok once afterwards.
struct Reader {
    const uint8_t* p;
    uint32_t size;
    bool ok = true;

    // Compares len with the room left instead of adding it to ofs, because the sum could wrap.
    // With size 100, ofs 96 and len 0xFFFFFFF0 the sum would be 80 and seem to fit, while the test
    // against the 4 bytes left refuses it.
    bool has(uint32_t ofs, uint32_t len) const { return ofs <= size && len <= size - ofs; }
    uint32_t u8(uint32_t o) { return has(o, 1) ? p[o] : fail(); }
    uint32_t u16(uint32_t o) { return has(o, 2) ? static_cast<uint32_t>(p[o] | (p[o + 1] << 8)) : fail(); }
    int32_t s16(uint32_t o) { return static_cast<int16_t>(u16(o)); }
    uint32_t u32(uint32_t o) { return has(o, 4) ? static_cast<uint32_t>(p[o] | (p[o + 1] << 8) | (p[o + 2] << 16) | (p[o + 3] << 24)) : fail(); }
    uint32_t fail() {
        ok = false;
        return 0;
    }
};

/* Most significant bit first, as the glyph records are written. */
struct BitReader {
    const uint8_t* p;
    uint32_t end_bit;
    uint32_t bit;
    bool ok = true;

    // Running into end_bit gives 0 for the whole field, not the bits read so far, and leaves bit
    // at the end, so later fields fail too. Only the last 32 bits of a longer field survive in v,
    // which is enough for a caller that merely skips bits.
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++) {
            if(bit >= end_bit) {
                ok = false;
                return 0;
            }
            v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
            bit++;
        }
        return v;
    }
    int32_t get_signed(uint32_t n) {
        uint32_t v = get(n);
        // Two's complement of n bits: with n = 4 the bits 1110 read as 14, the top bit is set, and
        // 14 - 16 gives -2.
        if(n > 0 && n < 32 && (v & (1u << (n - 1)))) return static_cast<int32_t>(v) - (1 << n);
        return static_cast<int32_t>(v);
    }
};

// Also serves a half-filled record: parse allocates it zeroed, so arrays that were never reached
// are null here.
void free_font(BinFont* f) {
    if(!f) return;
    lv_free(f->glyphs);
    lv_free(f->cmap);
    lv_free(f->bitmaps);
    lv_free(f->kern_keys);
    lv_free(f->kern_values);
    lv_free(f->left_map);
    lv_free(f->right_map);
    lv_free(f);
}

// Requests at least one byte, so an empty table does not turn into a request of size zero.
template <typename T>
T* alloc_array(uint32_t n) {
    return static_cast<T*>(lv_malloc_zeroed(std::max<size_t>(1, static_cast<size_t>(n) * sizeof(T))));
}

/* Finds table `tag` among those following the header; returns its offset (0: absent). */
uint32_t find_table(Reader& r, uint32_t first, const char* tag, uint32_t* size) {
    // The search starts behind the head, so a table found can't have offset 0 and 0 is free to
    // mean absent. Running off the end does not clear r.ok, which lets parse treat a missing kern
    // table as normal.
    uint32_t ofs = first;
    while(r.has(ofs, 8)) {
        uint32_t len = r.u32(ofs);
        // The length counts its own 8-byte table header. A smaller one is refused because a length
        // of 0 would keep the loop on the same spot.
        if(len < 8 || !r.has(ofs, len)) return 0;
        if(std::memcmp(r.p + ofs + 4, tag, 4) == 0) {
            *size = len;
            return ofs;
        }
        ofs += len;
    }
    return 0;
}

// Flattens the subtables into one list of code and glyph id pairs, so that find_gid needs a single
// binary search whatever the subtable types were.
bool load_cmap(Reader& r, uint32_t ofs, uint32_t len, BinFont* f) {
    uint32_t n = r.u32(ofs + 8);
    // The limit on n is tested before n * 16 is used, which keeps the product from wrapping.
    if(!r.ok || n > 4096 || !r.has(ofs + 12, n * 16) || 12 + n * 16 > len) return false;
    LvArray<CmapEntry> out = {};
    bool ok = true;
    for(uint32_t i = 0; i < n && ok; i++) {
        uint32_t h = ofs + 12 + i * 16;
        // Data offsets in a subtable header count from the start of the cmap table, not from the
        // start of the file.
        uint32_t data = ofs + r.u32(h);
        uint32_t start = r.u32(h + 4);
        uint32_t range = r.u16(h + 8);
        uint32_t gid_ofs = r.u16(h + 10);
        uint32_t entries = r.u16(h + 12);
        uint32_t type = r.u8(h + 14);
        switch(type) {
            case 0: /* one delta byte per code point of the range */
                if(!r.has(data, range) || data + range > ofs + len) ok = false;
                for(uint32_t c = 0; ok && c < range; c++) {
                    uint32_t v = r.u8(data + c);
                    if(v) out.push({start + c, gid_ofs + v});
                }
                break;
            case 2: /* consecutive glyph ids */
                for(uint32_t c = 0; c < range; c++) out.push({start + c, gid_ofs + c});
                break;
            case 1: /* code point deltas, then glyph id deltas */
            case 3: /* code point deltas only: ids consecutive */
                if(!r.has(data, entries * (type == 1 ? 4 : 2)) || data + entries * (type == 1 ? 4 : 2) > ofs + len) ok = false;
                for(uint32_t e = 0; ok && e < entries; e++) {
                    // For type 1 the ids follow all the code deltas: with 5 entries, entry 2 has
                    // its code at data + 4 and its id at data + 14.
                    uint32_t gid = gid_ofs + (type == 1 ? r.u16(data + entries * 2 + e * 2) : e);
                    out.push({start + r.u16(data + e * 2), gid});
                }
                break;
            default: ok = false;
        }
    }
    ok = ok && r.ok;
    if(ok) {
        // Subtables may come in any order, but find_gid relies on ascending codes.
        std::sort(out.begin(), out.end(), [](const CmapEntry& a, const CmapEntry& b) { return a.code < b.code; });
        f->cmap = alloc_array<CmapEntry>(out.count);
        if(out.count) std::memcpy(f->cmap, out.data, out.count * sizeof(CmapEntry));
        f->cmap_count = out.count;
    }
    out.reset();
    return ok;
}

// Fills the arrays for one of two layouts and sets kern_format last, the field by which kern16
// picks its lookup. On false the arrays stay in the record for parse to free.
bool load_kern(Reader& r, uint32_t ofs, uint32_t len, BinFont* f, bool wide_ids) {
    uint32_t format = r.u8(ofs + 8);
    uint32_t end = ofs + len;
    if(format == 0) {
        uint32_t n = r.u32(ofs + 12);
        uint32_t pair_size = wide_ids ? 4 : 2;
        if(!r.ok || n > (1u << 20) || !r.has(ofs + 16, n * (pair_size + 1)) || ofs + 16 + n * (pair_size + 1) > end) return false;
        f->kern_keys = alloc_array<uint32_t>(n);
        f->kern_values = alloc_array<int8_t>(n);
        for(uint32_t i = 0; i < n; i++) {
            uint32_t p = ofs + 16 + i * pair_size;
            uint32_t left = wide_ids ? r.u16(p) : r.u8(p);
            uint32_t right = wide_ids ? r.u16(p + 2) : r.u8(p + 1);
            f->kern_keys[i] = (left << 16) | right;
            // The values follow the complete pair list. With 3 pairs of 16-bit ids the pairs take
            // bytes 16 to 27 of the table and the values bytes 28 to 30.
            f->kern_values[i] = static_cast<int8_t>(r.u8(ofs + 16 + n * pair_size + i));
        }
        /* Kept sorted by the writer; sorting again costs little and makes the search safe. */
        for(uint32_t i = 1; i < n; i++) {
            // A descending key rejects the font, because the binary search in kern16 would miss
            // pairs. Equal neighbours pass.
            if(f->kern_keys[i - 1] > f->kern_keys[i]) return false;
        }
        f->kern_pairs = n;
        f->kern_format = 1;
        return r.ok;
    }
    if(format == 3) {
        uint32_t m = r.u16(ofs + 12);
        uint32_t w = r.u8(ofs + 14), h = r.u8(ofs + 15);
        uint32_t need = 2 * m + w * h;
        if(!r.ok || !r.has(ofs + 16, need) || ofs + 16 + need > end) return false;
        f->class_glyphs = static_cast<uint16_t>(m);
        f->left_classes = static_cast<uint8_t>(w);
        f->right_classes = static_cast<uint8_t>(h);
        f->left_map = alloc_array<uint8_t>(m);
        f->right_map = alloc_array<uint8_t>(m);
        std::memcpy(f->left_map, r.p + ofs + 16, m);
        std::memcpy(f->right_map, r.p + ofs + 16 + m, m);
        for(uint32_t i = 0; i < m; i++) {
            // Classes count from 1 and 0 means no class, so the class count itself is still valid.
            // This bound keeps the index computed in kern16 inside the w * h values.
            if(f->left_map[i] > w || f->right_map[i] > h) return false;
        }
        f->kern_values = alloc_array<int8_t>(w * h);
        std::memcpy(f->kern_values, r.p + ofs + 16 + 2 * m, w * h);
        f->kern_format = 3;
        return true;
    }
    return false;
}

// Returns the adjustment in 1/16 pixel, the unit of adv16, and 0 for a pair without kerning. A raw
// value of -8 with scale 16, which is 1.0, gives -128 / 16 = -8, half a pixel closer.
int32_t kern16(const BinFont* f, uint32_t left, uint32_t right) {
    int32_t v = 0;
    if(f->kern_format == 1) {
        uint32_t key = (left << 16) | right;
        const uint32_t* end = f->kern_keys + f->kern_pairs;
        const uint32_t* keys = f->kern_keys;
        const uint32_t* it = std::lower_bound(keys, end, key);
        if(it != end && *it == key) v = f->kern_values[it - keys];
    }
    else if(f->kern_format == 3 && left < f->class_glyphs && right < f->class_glyphs) {
        uint32_t lc = f->left_map[left], rc = f->right_map[right];
        // One row per left class: with 5 right classes, left class 2 and right class 3 give index
        // 1 * 5 + 2 = 7.
        if(lc && rc) v = f->kern_values[(lc - 1) * f->right_classes + (rc - 1)];
    }
    /* FP4.4 value times the FP12.4 scale gives 1/256 px; keep 1/16 px. */
    return (v * static_cast<int32_t>(f->kern_scale)) / 16;
}

// Returns 0 for a letter the font lacks. Glyph 0 is reserved, so a map entry that leads to it
// counts as missing as well, and so does an id beyond the glyph table.
uint32_t find_gid(const BinFont* f, uint32_t letter) {
    const CmapEntry* end = f->cmap + f->cmap_count;
    const CmapEntry* first = f->cmap;
    const CmapEntry* it = std::lower_bound(first, end, letter, [](const CmapEntry& e, uint32_t c) { return e.code < c; });
    if(it == end || it->code != letter || it->gid >= f->glyph_count) return 0;
    return it->gid;
}

bool get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    const auto* f = static_cast<const BinFont*>(font->dsc);
    uint32_t gid = find_gid(f, letter);
    // Returning false before dsc is touched lets the caller try the fallback font.
    if(gid == 0) return false;
    const Glyph& g = f->glyphs[gid];
    int32_t adv = g.adv16;
    if(letter_next) {
        uint32_t next = find_gid(f, letter_next);
        // Kerning needs both glyphs in this font; a next letter that would come from a fallback
        // adds nothing.
        if(next) adv += kern16(f, gid, next);
    }
    // Rounds to whole pixels after kerning is added: 131/16 gives 139 >> 4 = 8 and 136/16 gives
    // 144 >> 4 = 9. Strong negative kerning stops at 0 instead of wrapping in the unsigned field.
    dsc->adv_w = static_cast<uint16_t>(std::max(0, (adv + 8) >> 4));
    dsc->box_w = g.w;
    dsc->box_h = g.h;
    dsc->ofs_x = g.x;
    dsc->ofs_y = g.y;
    dsc->format = f->bpp;
    dsc->gid = gid;
    dsc->resolved_font = font;
    return true;
}

// The pointer goes into the font's own bitmap block: the caller must not free it, and it ends with
// the font.
const uint8_t* get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc) {
    const auto* f = static_cast<const BinFont*>(dsc->resolved_font->dsc);
    if(dsc->gid >= f->glyph_count) return nullptr;
    return f->bitmaps + f->glyphs[dsc->gid].bitmap_ofs;
}

BinFont* parse(const uint8_t* data, uint32_t size) {
    Reader r{data, size};
    /* The header as lv_font_conv writes it: the version takes 4 bytes, the table count 2. */
    constexpr uint32_t kHeadMin = 0x2A;
    // The size is tested first, since the tag comparison reads the buffer directly and not through
    // Reader.
    if(size < kHeadMin || std::memcmp(data + 4, "head", 4) != 0) return nullptr;
    uint32_t head_len = r.u32(0);
    if(head_len < kHeadMin || !r.has(0, head_len)) return nullptr;
    int32_t ascent = r.s16(0x10), descent = r.s16(0x12);
    uint32_t default_adv = r.u16(0x1E);
    uint32_t kern_scale = r.u16(0x20);
    uint32_t loca_format = r.u8(0x22), gid_format = r.u8(0x23), adv_format = r.u8(0x24);
    uint32_t bpp = r.u8(0x25), xy_bits = r.u8(0x26), wh_bits = r.u8(0x27), adv_bits = r.u8(0x28);
    uint32_t compression = r.u8(0x29);
    // Compressed bitmaps are refused because the second pass reads plain pixels. The bit limits
    // keep offsets and sizes within the 16-bit fields of Glyph.
    if(!r.ok || compression != 0 || (bpp != 1 && bpp != 2 && bpp != 3 && bpp != 4 && bpp != 8) || xy_bits > 16 ||
       wh_bits > 16 || adv_bits > 24 || ascent - descent <= 0 || ascent - descent > 1000)
        return nullptr;

    uint32_t cmap_len = 0, loca_len = 0, glyf_len = 0, kern_len = 0;
    uint32_t cmap = find_table(r, head_len, "cmap", &cmap_len);
    uint32_t loca = find_table(r, head_len, "loca", &loca_len);
    uint32_t glyf = find_table(r, head_len, "glyf", &glyf_len);
    uint32_t kern = find_table(r, head_len, "kern", &kern_len);
    if(!cmap || !loca || !glyf) return nullptr;

    auto* f = static_cast<BinFont*>(lv_malloc_zeroed(sizeof(BinFont)));
    f->bpp = static_cast<uint8_t>(bpp);
    f->kern_scale = static_cast<uint16_t>(kern_scale);
    bool ok = load_cmap(r, cmap, cmap_len, f);

    uint32_t count = r.u32(loca + 8);
    uint32_t entry = loca_format ? 4 : 2;
    if(!ok || count == 0 || count > 65536 || 12 + count * entry > loca_len) ok = false;
    if(ok) {
        f->glyphs = alloc_array<Glyph>(count);
        f->glyph_count = count;
        /* First pass: metrics and the room the A8 bitmaps need. */
        uint64_t total = 0;
        for(uint32_t gid = 0; gid < count && ok; gid++) {
            uint32_t start = loca_format ? r.u32(loca + 12 + gid * 4) : r.u16(loca + 12 + gid * 2);
            // Offsets count from the start of the glyf table, whose first 8 bytes are its length
            // and tag, so no glyph can start below 8.
            if(start < 8 || start >= glyf_len) {
                ok = gid == 0 && start == 0; /* the reserved glyph may have no data */
                continue;
            }
            BitReader br{r.p + glyf, glyf_len * 8, start * 8};
            Glyph& g = f->glyphs[gid];
            uint32_t adv = adv_bits ? br.get(adv_bits) : default_adv;
            g.adv16 = static_cast<uint16_t>(adv_format ? adv : adv * 16);
            g.x = static_cast<int16_t>(br.get_signed(xy_bits));
            g.y = static_cast<int16_t>(br.get_signed(xy_bits));
            g.w = static_cast<uint16_t>(br.get(wh_bits));
            g.h = static_cast<uint16_t>(br.get(wh_bits));
            uint64_t px = static_cast<uint64_t>(g.w) * g.h;
            // Proves here that the pixels lie within the table, so the second pass can read them
            // without testing br.ok. The division of work matters: drop this test and short glyphs
            // would silently become blank pixels.
            if(!br.ok || px > 512 * 512 || br.bit + px * bpp > br.end_bit) {
                ok = false;
                break;
            }
            g.bitmap_ofs = static_cast<uint32_t>(total);
            total += px;
        }
        if(ok && total > (32u << 20)) ok = false;
        if(ok) {
            f->bitmaps = alloc_array<uint8_t>(static_cast<uint32_t>(total));
            // Starts at 1 because find_gid never hands out glyph 0; its pixels, if it has some,
            // stay zero.
            for(uint32_t gid = 1; gid < count; gid++) {
                uint32_t start = loca_format ? r.u32(loca + 12 + gid * 4) : r.u16(loca + 12 + gid * 2);
                if(start < 8 || start >= glyf_len) continue;
                BitReader br{r.p + glyf, glyf_len * 8, start * 8};
                // Skips the metrics already stored by the first pass; the value is not used.
                br.get(adv_bits + 2 * xy_bits + 2 * wh_bits);
                Glyph& g = f->glyphs[gid];
                uint8_t* out = f->bitmaps + g.bitmap_ofs;
                uint32_t max = (1u << bpp) - 1;
                // Stretches the pixel range to 0..255: at 4 bits max is 15, so 15 becomes 255 and
                // 8 becomes 8 * 255 / 15 = 136.
                for(uint32_t i = 0; i < static_cast<uint32_t>(g.w) * g.h; i++) out[i] = static_cast<uint8_t>(br.get(bpp) * 255u / max);
            }
        }
    }
    if(ok && kern) ok = load_kern(r, kern, kern_len, f, gid_format == 1);
    if(!ok || !r.ok) {
        free_font(f);
        return nullptr;
    }
    f->font.get_glyph_dsc = get_glyph_dsc;
    f->font.get_glyph_bitmap = get_glyph_bitmap;
    f->font.line_height = ascent - descent;
    // Descent is negative below the baseline: ascent 12 and descent -3 give a line height of 15
    // with the baseline 3 pixels above its bottom.
    f->font.base_line = -descent;
    f->font.dsc = f;
    return f;
}

}  // namespace

lv_font_t* lv_binfont_create_from_buffer(const void* buffer, uint32_t size) {
    if(!buffer) return nullptr;
    BinFont* f = parse(static_cast<const uint8_t*>(buffer), size);
    return f ? &f->font : nullptr;
}

lv_font_t* lv_binfont_create(const char* path) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if(!lv_fs_load_file(path, &data, &size)) return nullptr;
    lv_font_t* font = lv_binfont_create_from_buffer(data, size);
    // The font holds no pointer into data, so the file goes whether or not parsing worked.
    lv_free(data);
    return font;
}

// Reads font->dsc as a BinFont, so only a font created by the functions above may be passed.
void lv_binfont_destroy(lv_font_t* font) {
    if(font) free_font(static_cast<BinFont*>(const_cast<void*>(font->dsc)));
}

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    // The first font in the chain that has the letter wins. The chain must end in null, or a
    // letter found nowhere would keep the loop running.
    for(const lv_font_t* f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc, letter, letter_next)) return true;
    }
    // A cleared descriptor has no resolved_font, so asking for its bitmap afterwards gives null.
    std::memset(dsc, 0, sizeof(*dsc));
    return false;
}

const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc) {
    if(!dsc->resolved_font || !dsc->resolved_font->get_glyph_bitmap) return nullptr;
    return dsc->resolved_font->get_glyph_bitmap(dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    return lv_font_get_glyph_dsc(font, &dsc, letter, letter_next) ? dsc.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) { return font ? font->line_height : 0; }
