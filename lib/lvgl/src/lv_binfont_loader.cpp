/*
 * Binary fonts as lv_font_conv writes them (--format bin): tables "head", "cmap", "loca", "glyf"
 * and optionally "kern", read into the same records a C font has, so both draw through
 * lv_font_fmt_txt. Every offset and length is checked against the file and every allocation
 * against the heap: a corrupt or oversized font gives NULL, never a read outside the file.
 */

#include "lv_font_fmt_txt.h"

#include "lv_internal.h"

namespace {

// Loads a binary font into one record holding the lv_font_t, the lv_font_fmt_txt descriptor and
// pointers to the arrays behind them, so that the shared fmt_txt callbacks can draw it. parse
// reads the head, finds the tables and runs load_cmaps, load_glyphs, cmaps_in_range and load_kern
// in that order; the later checks need the glyph count that load_glyphs returns. Each loader
// stores an array in the record as soon as it can fail afterwards, and parse answers a failure
// with one free_font. The font and descriptors point into the record itself, so it must not be
// moved or copied.
struct BinFont {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    uint8_t* bitmap;
    lv_font_fmt_txt_glyph_dsc_t* glyphs;
    lv_font_fmt_txt_cmap_t* cmaps;
    // Number of elements in cmaps. It is set only once that array exists, so free_font can loop
    // over it after an early failure.
    uint32_t cmap_cnt;
    lv_font_fmt_txt_kern_pair_t kern_pairs;
    lv_font_fmt_txt_kern_classes_t kern_classes;
    // Pairs of glyph ids, 8 or 16 bits each depending on the file; used by the pair layout only.
    void* kern_ids;
    int8_t* kern_values;
    uint8_t* class_maps; /* left then right */
};

/* Little-endian fields of the file; a read outside it clears ok. */
struct Reader {
    const uint8_t* p;
    uint32_t size;
    bool ok;

    // Written without ofs + len, which could wrap: for size 100, ofs 96 and len 0xFFFFFFF0 the sum
    // is 80, yet only 4 bytes are left.
    bool has(uint32_t ofs, uint32_t len) const { return ofs <= size && len <= size - ofs; }
    uint32_t u8(uint32_t o) { return has(o, 1) ? p[o] : fail(); }
    uint32_t u16(uint32_t o) { return has(o, 2) ? static_cast<uint32_t>(p[o] | (p[o + 1] << 8)) : fail(); }
    int32_t s16(uint32_t o) { return static_cast<int16_t>(u16(o)); }
    uint32_t u32(uint32_t o) {
        return has(o, 4) ? static_cast<uint32_t>(p[o] | (p[o + 1] << 8) | (p[o + 2] << 16) | (p[o + 3] << 24)) : fail();
    }
    // Gives 0 so that reading can go on; ok is not set again, so one test after several reads
    // covers them all.
    uint32_t fail() {
        ok = false;
        return 0;
    }
};

/* Fields of a glyph record: bit strings, most significant bit first. */
struct BitReader {
    const uint8_t* p;
    uint32_t end_bit;
    uint32_t bit;
    bool ok;

    // A field that crosses end_bit returns 0 as a whole and clears ok. load_glyphs reads all the
    // metrics first and tests ok once.
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++, bit++) {
            if(bit >= end_bit) {
                ok = false;
                return 0;
            }
            v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
        }
        return v;
    }
    int32_t get_signed(uint32_t n) {
        const uint32_t v = get(n);
        // Sign extension: 5 bits 11101 read as 29, the top bit is set, and 29 - 32 gives -3.
        if(n > 0 && n < 32 && (v & (1u << (n - 1)))) return static_cast<int32_t>(v) - (1 << n);
        return static_cast<int32_t>(v);
    }
};

// Accepts a record in any state of loading, since it was allocated zeroed. The per-cmap lists must
// go before the cmaps array that holds their pointers.
void free_font(BinFont* f) {
    if(!f) return;
    for(uint32_t i = 0; i < f->cmap_cnt; i++) {
        lv_free(const_cast<uint16_t*>(f->cmaps[i].unicode_list));
        lv_free(const_cast<void*>(f->cmaps[i].glyph_id_ofs_list));
    }
    lv_free(f->cmaps);
    lv_free(f->glyphs);
    lv_free(f->bitmap);
    lv_free(f->kern_ids);
    lv_free(f->kern_values);
    lv_free(f->class_maps);
    lv_free(f);
}

/* The table `tag` after the head: its offset and length, or 0. */
uint32_t find_table(Reader& r, uint32_t first, const char* tag, uint32_t* len) {
    // The head comes first in the file, so a table found behind it has an offset above 0 and 0 can
    // stand for absent. Reaching the end leaves r.ok set, which keeps a font without kerning
    // loadable.
    uint32_t ofs = first;
    while(r.has(ofs, 8)) {
        const uint32_t n = r.u32(ofs);
        // The length includes the 8 bytes of length and tag; a value of 0 would otherwise repeat
        // the same offset endlessly.
        if(n < 8 || !r.has(ofs, n)) return 0;
        if(std::memcmp(r.p + ofs + 4, tag, 4) == 0) {
            *len = n;
            return ofs;
        }
        ofs += n;
    }
    return 0;
}

// Keeps the subtables in their own formats, unlike a flat map, and copies their lists to the heap
// so the file can be freed. Ids are checked later by cmaps_in_range, once the glyph count is
// known.
bool load_cmaps(Reader& r, uint32_t ofs, uint32_t len, BinFont* f) {
    const uint32_t n = r.u32(ofs + 8);
    if(!r.ok || n == 0 || n > 511 || 12 + n * 16 > len) return false;
    f->cmaps = static_cast<lv_font_fmt_txt_cmap_t*>(lv_malloc_zeroed(n * sizeof(lv_font_fmt_txt_cmap_t)));
    if(!f->cmaps) return false;
    f->cmap_cnt = n;
    const uint32_t end = ofs + len;
    for(uint32_t i = 0; i < n; i++) {
        const uint32_t h = ofs + 12 + i * 16;
        // The data offset is relative to the cmap table. Each format below tests it against end
        // before reading.
        const uint32_t data = ofs + r.u32(h);
        lv_font_fmt_txt_cmap_t& c = f->cmaps[i];
        c.range_start = r.u32(h + 4);
        c.range_length = static_cast<uint16_t>(r.u16(h + 8));
        c.glyph_id_start = static_cast<uint16_t>(r.u16(h + 10));
        const uint32_t entries = r.u16(h + 12);
        const uint32_t type = r.u8(h + 14);
        if(!r.ok || type > LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return false;
        c.type = static_cast<lv_font_fmt_txt_cmap_type_t>(type);
        c.list_length = static_cast<uint16_t>(entries);
        if(type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL) {
            /* One id offset per code point of the range. */
            if(data > end || entries > end - data || entries < c.range_length) return false;
            auto* ids = static_cast<uint8_t*>(lv_malloc(entries ? entries : 1));
            if(!ids) return false;
            std::memcpy(ids, r.p + data, entries);
            c.glyph_id_ofs_list = ids;
        }
        else if(type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL || type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) {
            const uint32_t need = entries * (type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL ? 4u : 2u);
            // Compares need with the room left rather than adding it to data, so a huge length
            // can't wrap past the test.
            if(data > end || need > end - data) return false;
            auto* list = static_cast<uint16_t*>(lv_malloc(entries ? entries * 2u : 1u));
            if(!list) return false;
            // Stored before the entries are checked, so that a return on an unsorted list still
            // leaves it for free_font.
            c.unicode_list = list;
            for(uint32_t e = 0; e < entries; e++) {
                list[e] = static_cast<uint16_t>(r.u16(data + e * 2));
                /* The lookup searches the list: it must be sorted. */
                if(e > 0 && list[e] <= list[e - 1]) return false;
            }
            if(type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL) {
                auto* ids = static_cast<uint16_t*>(lv_malloc(entries ? entries * 2u : 1u));
                if(!ids) return false;
                c.glyph_id_ofs_list = ids;
                // The ids follow the whole code list: with 5 entries, entry 2 has its code at data
                // + 4 and its id at data + 14.
                for(uint32_t e = 0; e < entries; e++) ids[e] = static_cast<uint16_t>(r.u16(data + entries * 2 + e * 2));
            }
        }
    }
    return r.ok;
}

/* Every glyph id a cmap can give must exist. */
bool cmaps_in_range(const BinFont* f, uint32_t glyph_cnt) {
    for(uint32_t i = 0; i < f->cmap_cnt; i++) {
        const lv_font_fmt_txt_cmap_t& c = f->cmaps[i];
        uint32_t max_id = c.glyph_id_start;
        switch(c.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: max_id += c.range_length ? c.range_length - 1u : 0u; break;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                for(uint32_t e = 0; e < c.range_length; e++) {
                    max_id = LV_MAX(max_id, c.glyph_id_start + static_cast<const uint8_t*>(c.glyph_id_ofs_list)[e]);
                }
                break;
            // In this format the id is the start id plus the position in the code list, so the
            // last position gives the highest one.
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: max_id += c.list_length ? c.list_length - 1u : 0u; break;
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL:
                for(uint32_t e = 0; e < c.list_length; e++) {
                    max_id = LV_MAX(max_id, c.glyph_id_start + static_cast<const uint16_t*>(c.glyph_id_ofs_list)[e]);
                }
                break;
        }
        if(max_id >= glyph_cnt) return false;
    }
    return true;
}

// Fills either the pair record or the class record inside f and points dsc.kern_dsc at it;
// dsc.kern_classes tells which of the two it is. False means the whole font is dropped by parse,
// not only its kerning.
bool load_kern(Reader& r, uint32_t ofs, uint32_t len, BinFont* f, bool wide_ids, uint32_t glyph_cnt) {
    const uint32_t format = r.u8(ofs + 8);
    const uint32_t end = ofs + len;
    if(format == 0) {
        const uint32_t n = r.u32(ofs + 12);
        const uint32_t pair_size = wide_ids ? 4 : 2;
        // n is limited before the multiplication, so the size of at most 5 bytes per pair can't
        // wrap.
        if(!r.ok || n > (1u << 16) || 16 + n * (pair_size + 1) > len) return false;
        f->kern_ids = lv_malloc(n ? n * pair_size : 1);
        f->kern_values = static_cast<int8_t*>(lv_malloc(n ? n : 1));
        if(!f->kern_ids || !f->kern_values) return false;
        uint32_t prev_key = 0;
        for(uint32_t i = 0; i < n; i++) {
            const uint32_t p = ofs + 16 + i * pair_size;
            const uint32_t left = wide_ids ? r.u16(p) : r.u8(p);
            const uint32_t right = wide_ids ? r.u16(p + 2) : r.u8(p + 1);
            if(left >= glyph_cnt || right >= glyph_cnt) return false;
            // Puts the left id in the high half, so comparing keys orders pairs by left id, then
            // by right id: (2, 7) becomes 0x20007 and sorts before (3, 1), 0x30001.
            const uint32_t key = (left << 16) | right;
            /* The lookup searches the pairs: they must be sorted. */
            if(i > 0 && key <= prev_key) return false;
            prev_key = key;
            if(wide_ids) {
                static_cast<uint16_t*>(f->kern_ids)[i * 2] = static_cast<uint16_t>(left);
                static_cast<uint16_t*>(f->kern_ids)[i * 2 + 1] = static_cast<uint16_t>(right);
            }
            else {
                static_cast<uint8_t*>(f->kern_ids)[i * 2] = static_cast<uint8_t>(left);
                static_cast<uint8_t*>(f->kern_ids)[i * 2 + 1] = static_cast<uint8_t>(right);
            }
            // Values start after the last pair: 3 pairs of 8-bit ids fill bytes 16 to 21 of the
            // table, and the values are bytes 22 to 24.
            f->kern_values[i] = static_cast<int8_t>(r.u8(ofs + 16 + n * pair_size + i));
        }
        f->kern_pairs.glyph_ids = f->kern_ids;
        f->kern_pairs.values = f->kern_values;
        f->kern_pairs.pair_cnt = n;
        // Must match the width used to store kern_ids above: 1 for 16-bit ids, 0 for 8-bit ids.
        f->kern_pairs.glyph_ids_size = wide_ids ? 1 : 0;
        f->dsc.kern_dsc = &f->kern_pairs;
        f->dsc.kern_classes = 0;
        return r.ok;
    }
    if(format == 3) {
        const uint32_t m = r.u16(ofs + 12);
        const uint32_t lcnt = r.u8(ofs + 14);
        const uint32_t rcnt = r.u8(ofs + 15);
        const uint32_t need = 2 * m + lcnt * rcnt;
        /* The maps are indexed by glyph id: they cover every glyph. */
        if(!r.ok || m < glyph_cnt || 16 + need > len || ofs + 16 + need > end) return false;
        // One block holds both maps, m bytes each. m is at least 1 here, because a font with no
        // glyphs has already been refused.
        f->class_maps = static_cast<uint8_t*>(lv_malloc(2 * m));
        f->kern_values = static_cast<int8_t*>(lv_malloc(lcnt * rcnt > 0 ? lcnt * rcnt : 1));
        if(!f->class_maps || !f->kern_values) return false;
        std::memcpy(f->class_maps, r.p + ofs + 16, 2 * m);
        for(uint32_t i = 0; i < m; i++) {
            // Class 0 means no kerning and real classes start at 1, so a class equal to the count
            // is the last valid one. A larger class would index past the lcnt * rcnt values.
            if(f->class_maps[i] > lcnt || f->class_maps[m + i] > rcnt) return false;
        }
        std::memcpy(f->kern_values, r.p + ofs + 16 + 2 * m, lcnt * rcnt);
        f->kern_classes.class_pair_values = f->kern_values;
        f->kern_classes.left_class_mapping = f->class_maps;
        f->kern_classes.right_class_mapping = f->class_maps + m;
        f->kern_classes.left_class_cnt = static_cast<uint8_t>(lcnt);
        f->kern_classes.right_class_cnt = static_cast<uint8_t>(rcnt);
        f->dsc.kern_dsc = &f->kern_classes;
        f->dsc.kern_classes = 1;
        return true;
    }
    return false;
}

/* Copies `nbits` bits from bit `from` of `src` to the start of `dst`. */
void copy_bits(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t nbits) {
    const uint32_t bytes = (nbits + 7) / 8;
    if((from & 7) == 0) {
        std::memcpy(dst, src + from / 8, bytes);
    }
    else {
        const uint32_t shift = from & 7;
        const uint8_t* s = src + from / 8;
        for(uint32_t i = 0; i < bytes; i++) {
            const uint32_t hi = static_cast<uint32_t>(s[i]) << shift;
            // Touches the next source byte only if the glyph still has bits there. In the example
            // of 10 bits from bit 5, the second byte gives 8 + 3 = 11, not below 10, so s[2] is
            // not read; without the test the last glyph could read past the file.
            const uint32_t lo = (i * 8 + 8 - shift < nbits) ? (s[i + 1] >> (8 - shift)) : 0;
            dst[i] = static_cast<uint8_t>(hi | lo);
        }
    }
    /* Bits past the end are not the glyph's. */
    if(nbits & 7) dst[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (nbits & 7));
}

// The head fields as read, before they are narrowed to the types of the font record; parse checks
// the ones that steer decoding.
struct Head {
    int32_t ascent;
    int32_t descent;
    uint32_t default_adv;
    uint32_t kern_scale;
    uint32_t loca_format;
    uint32_t gid_format;
    uint32_t adv_format;
    uint32_t bpp;
    uint32_t xy_bits;
    uint32_t wh_bits;
    uint32_t adv_bits;
    uint32_t compression;
    uint32_t subpx;
    int32_t underline_position;
    uint32_t underline_thickness;
};

// Walks the glyph records twice with the same code: pass 0 validates, stores metrics and adds up
// the bitmap bytes, pass 1 copies the bitmaps into a block of exactly that size. Both passes must
// advance bitmap_pos alike, or bitmap_index would no longer match the copied data.
bool load_glyphs(Reader& r, const Head& hd, uint32_t loca, uint32_t loca_len, uint32_t glyf, uint32_t glyf_len,
                 BinFont* f, uint32_t* glyph_cnt) {
    const uint32_t count = r.u32(loca + 8);
    const uint32_t entry = hd.loca_format ? 4 : 2;
    if(!r.ok || count == 0 || count > 0xFFFF || 12 + count * entry > loca_len) return false;
    *glyph_cnt = count;
    const auto start_of = [&](uint32_t gid) {
        return hd.loca_format ? r.u32(loca + 12 + gid * 4) : r.u16(loca + 12 + gid * 2);
    };
    f->glyphs = static_cast<lv_font_fmt_txt_glyph_dsc_t*>(lv_malloc_zeroed(count * sizeof(lv_font_fmt_txt_glyph_dsc_t)));
    if(!f->glyphs) return false;

    /* First the metrics and the room the bitmaps take, then the bitmaps. */
    uint32_t total = 0;
    for(int pass = 0; pass < 2; pass++) {
        uint32_t bitmap_pos = 0;
        // Glyph 0 is skipped, so its record keeps the zeros from the allocation.
        for(uint32_t gid = 1; gid < count; gid++) {
            const uint32_t start = start_of(gid);
            // A record ends where the next one starts, and the last one at the end of the table.
            // Offsets must therefore not decrease.
            const uint32_t next = gid + 1 < count ? start_of(gid + 1) : glyf_len;
            if(!r.ok || start < 8 || start > next || next > glyf_len) return false;
            // Positions are bits from the start of the glyf table; stopping at next keeps a glyph
            // from reading into its neighbour.
            BitReader br = {r.p + glyf, next * 8, start * 8, true};
            lv_font_fmt_txt_glyph_dsc_t& g = f->glyphs[gid];
            const uint32_t adv = hd.adv_bits ? br.get(hd.adv_bits) : hd.default_adv;
            // Brings a whole-pixel advance to 1/16 pixel: 9 becomes 144. The limit of 0xFFF below
            // thus allows just under 256 pixels.
            const uint32_t adv16 = hd.adv_format ? adv : adv * 16;
            const int32_t ofs_x = br.get_signed(hd.xy_bits);
            const int32_t ofs_y = br.get_signed(hd.xy_bits);
            const uint32_t w = br.get(hd.wh_bits);
            const uint32_t h = br.get(hd.wh_bits);
            if(!br.ok) return false;
            /* What the records can hold. */
            if(adv16 > 0xFFF || w > 0xFF || h > 0xFF || ofs_x < -128 || ofs_x > 127 || ofs_y < -128 || ofs_y > 127) {
                return false;
            }
            uint32_t nbits;
            if(hd.compression == 0) {
                nbits = hd.bpp * w * h;
                // Rows are packed without padding, so the size is simply bpp * w * h. With 4 bits
                // and 5 x 7 pixels that is 140 bits, stored in 18 bytes.
                if(nbits > br.end_bit - br.bit) return false;
            }
            else {
                // Width and height don't tell the length of compressed data, so the rest of the
                // record is taken, including padding bits at its end.
                nbits = br.end_bit - br.bit;
            }
            const uint32_t nbytes = (nbits + 7) / 8;
            if(pass == 0) {
                if(hd.compression != 0 && w * h > 0) {
                    /* A compressed glyph must decode within its record. */
                    auto* tmp = static_cast<uint8_t*>(lv_malloc(nbytes ? nbytes : 1));
                    if(!tmp) return false;
                    // The check runs on a byte-aligned copy, the same form in which pass 1 stores
                    // the glyph.
                    copy_bits(tmp, r.p + glyf, br.bit, nbits);
                    const bool fits = lv_font_fmt_txt_glyph_fits(tmp, nbits, hd.bpp, w * h);
                    // Freed before the result is tested, so the refusal below leaks nothing.
                    lv_free(tmp);
                    if(!fits) return false;
                }
                g.adv_w = adv16;
                g.ofs_x = static_cast<int8_t>(ofs_x);
                g.ofs_y = static_cast<int8_t>(ofs_y);
                g.box_w = static_cast<uint8_t>(w);
                g.box_h = static_cast<uint8_t>(h);
                g.bitmap_index = bitmap_pos;
            }
            else if(nbytes) {
                copy_bits(f->bitmap + bitmap_pos, r.p + glyf, br.bit, nbits);
            }
            // Each glyph starts on a new byte, so bitmap_index can count whole bytes.
            bitmap_pos += nbytes;
            /* bitmap_index has 20 bits. */
            if(bitmap_pos > (1u << 20) - 1) return false;
        }
        if(pass == 0) {
            total = bitmap_pos;
            // Waits until the end of pass 0, when the total is known and each record has passed
            // its checks. A font of blank glyphs still gets one byte, so a null result means only
            // that the heap is full.
            f->bitmap = static_cast<uint8_t*>(lv_malloc_zeroed(total ? total : 1));
            if(!f->bitmap) return false;
        }
    }
    return true;
}

// Builds a complete font or returns null, leaving nothing allocated on failure. It writes no log
// itself; its two callers do, as one of them knows the path.
BinFont* parse(const uint8_t* data, uint32_t size) {
    Reader r = {data, size, true};
    constexpr uint32_t kHeadMin = 48;
    if(size < kHeadMin || std::memcmp(data + 4, "head", 4) != 0) return nullptr;
    const uint32_t head_len = r.u32(0);
    if(head_len < kHeadMin - 2 || !r.has(0, head_len)) return nullptr;
    Head hd = {};
    hd.ascent = r.s16(16);
    hd.descent = r.s16(18);
    hd.default_adv = r.u16(30);
    hd.kern_scale = r.u16(32);
    hd.loca_format = r.u8(34);
    hd.gid_format = r.u8(35);
    hd.adv_format = r.u8(36);
    hd.bpp = r.u8(37);
    hd.xy_bits = r.u8(38);
    hd.wh_bits = r.u8(39);
    hd.adv_bits = r.u8(40);
    hd.compression = r.u8(41);
    hd.subpx = r.u8(42);
    hd.underline_position = r.s16(44);
    hd.underline_thickness = r.u16(46);
    // The width limits keep each field within what BitReader can return in 32 bits, and the bound
    // on ascent - descent ensures a positive line height.
    if(!r.ok || hd.compression > 2 || (hd.bpp != 1 && hd.bpp != 2 && hd.bpp != 3 && hd.bpp != 4 && hd.bpp != 8) ||
       hd.xy_bits > 16 || hd.wh_bits > 16 || hd.adv_bits > 24 || hd.ascent - hd.descent <= 0 ||
       hd.ascent - hd.descent > 1000 || hd.loca_format > 1 || hd.gid_format > 1)
        return nullptr;

    uint32_t cmap_len = 0;
    uint32_t loca_len = 0;
    uint32_t glyf_len = 0;
    uint32_t kern_len = 0;
    const uint32_t cmap = find_table(r, head_len, "cmap", &cmap_len);
    const uint32_t loca = find_table(r, head_len, "loca", &loca_len);
    const uint32_t glyf = find_table(r, head_len, "glyf", &glyf_len);
    const uint32_t kern = find_table(r, head_len, "kern", &kern_len);
    // kern is left out of this test because a font may come without it. The other three are needed
    // before a record is worth allocating.
    if(!cmap || !loca || !glyf) return nullptr;

    auto* f = static_cast<BinFont*>(lv_malloc_zeroed(sizeof(BinFont)));
    if(!f) return nullptr;
    uint32_t glyph_cnt = 0;
    // The order matters: cmaps_in_range needs both the cmaps and the glyph count, and the short
    // circuit keeps it from running on a half-loaded font.
    bool ok = load_cmaps(r, cmap, cmap_len, f) && load_glyphs(r, hd, loca, loca_len, glyf, glyf_len, f, &glyph_cnt) &&
              cmaps_in_range(f, glyph_cnt);
    if(ok && kern) ok = load_kern(r, kern, kern_len, f, hd.gid_format == 1, glyph_cnt);
    if(!ok || !r.ok) {
        free_font(f);
        return nullptr;
    }
    f->dsc.glyph_bitmap = f->bitmap;
    f->dsc.glyph_dsc = f->glyphs;
    f->dsc.cmaps = f->cmaps;
    f->dsc.cmap_num = static_cast<uint16_t>(f->cmap_cnt);
    f->dsc.bpp = static_cast<uint16_t>(hd.bpp);
    f->dsc.kern_scale = static_cast<uint16_t>(hd.kern_scale);
    // The compression number of the head is handed on as it is; values above 2 were refused
    // earlier.
    f->dsc.bitmap_format = static_cast<uint16_t>(hd.compression);
    f->font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    f->font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    f->font.line_height = hd.ascent - hd.descent;
    // Descent counts as negative below the baseline: ascent 14 and descent -4 give a line height
    // of 18 and a base line of 4.
    f->font.base_line = -hd.descent;
    f->font.subpx = static_cast<uint8_t>(hd.subpx & 3);
    f->font.underline_position = static_cast<int8_t>(hd.underline_position);
    f->font.underline_thickness = static_cast<int8_t>(hd.underline_thickness);
    // Points into the same allocation, so free_font releases the descriptor along with the font.
    f->font.dsc = &f->dsc;
    return f;
}

}  // namespace

// The buffer stays with the caller, who may free it on return, since parse copies what the font
// uses.
lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size) {
    if(!buffer) return nullptr;
    BinFont* f = parse(static_cast<const uint8_t*>(buffer), size);
    if(!f) {
        LV_LOG_WARN("not a usable binary font (%u bytes)", static_cast<unsigned>(size));
        return nullptr;
    }
    return &f->font;
}

lv_font_t* lv_binfont_create(const char* path) {
    LV_ASSERT_NULL(path);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if(lv_fs_load_file(path, &data, &size) != LV_FS_RES_OK) {
        LV_LOG_WARN("cannot read font %s", path);
        return nullptr;
    }
    // Calls parse directly instead of going through the buffer variant, so that a failure is
    // logged once and with the path.
    BinFont* f = parse(data, size);
    // Done before the result is tested, so the file contents are released on both outcomes.
    lv_free(data);
    if(!f) {
        LV_LOG_WARN("not a usable binary font: %s", path);
        return nullptr;
    }
    return &f->font;
}

void lv_binfont_destroy(lv_font_t* font) {
    if(!font) return;
    /* Only fonts made here: their record starts with the font. */
    free_font(reinterpret_cast<BinFont*>(font));
    lv_draw_sw_font_destroyed();
}
