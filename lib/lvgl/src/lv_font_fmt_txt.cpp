/*
 * Fonts in LVGL's table format: code points to glyph ids through the cmap ranges, kerning by
 * pairs or classes, and glyph bitmaps (packed 1/2/3/4/8-bit opacities, optionally compressed)
 * expanded to A8.
 */

#include "lv_font_fmt_txt.h"

#include "lv_internal.h"

#include <algorithm>

namespace {

const lv_font_fmt_txt_dsc_t* fmt_of(const lv_font_t* font) { return static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc); }

uint32_t glyph_id_of(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    if(letter == 0) return 0;
    for(uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        if(letter < cmap.range_start) continue;
        const uint32_t rcp = letter - cmap.range_start;
        if(rcp >= cmap.range_length) continue;
        switch(cmap.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return cmap.glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                return cmap.glyph_id_start + static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[rcp];
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                const uint16_t* first = cmap.unicode_list;
                const uint16_t* last = first + cmap.list_length;
                const uint16_t* it = std::lower_bound(first, last, static_cast<uint16_t>(rcp));
                if(it == last || *it != rcp) continue;
                const auto idx = static_cast<uint32_t>(it - first);
                if(cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cmap.glyph_id_start + idx;
                return cmap.glyph_id_start + static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[idx];
            }
        }
    }
    return 0;
}

/* The kerning value (4.4 fixed point, before the font's scale) between two glyphs. */
int8_t kern_value(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t left, uint32_t right) {
    if(!fdsc->kern_classes) {
        const auto* kdsc = static_cast<const lv_font_fmt_txt_kern_pair_t*>(fdsc->kern_dsc);
        if(kdsc->glyph_ids_size == 0) {
            /* Pairs of 8-bit ids, sorted as 16-bit keys (left first). */
            const auto* ids = static_cast<const uint8_t*>(kdsc->glyph_ids);
            uint32_t lo = 0;
            uint32_t hi = kdsc->pair_cnt;
            const uint32_t key = (left << 8) | right;
            while(lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                const uint32_t k = (static_cast<uint32_t>(ids[mid * 2]) << 8) | ids[mid * 2 + 1];
                if(k == key) return kdsc->values[mid];
                if(k < key) lo = mid + 1;
                else hi = mid;
            }
        }
        else {
            const auto* ids = static_cast<const uint16_t*>(kdsc->glyph_ids);
            uint32_t lo = 0;
            uint32_t hi = kdsc->pair_cnt;
            const uint32_t key = (left << 16) | right;
            while(lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                const uint32_t k = (static_cast<uint32_t>(ids[mid * 2]) << 16) | ids[mid * 2 + 1];
                if(k == key) return kdsc->values[mid];
                if(k < key) lo = mid + 1;
                else hi = mid;
            }
        }
        return 0;
    }
    const auto* kdsc = static_cast<const lv_font_fmt_txt_kern_classes_t*>(fdsc->kern_dsc);
    const uint8_t lc = kdsc->left_class_mapping[left];
    const uint8_t rc = kdsc->right_class_mapping[right];
    if(lc == 0 || rc == 0) return 0;
    return kdsc->class_pair_values[(lc - 1) * kdsc->right_class_cnt + (rc - 1)];
}

/* Reads `len` bits (most significant first) at bit `pos`. */
uint32_t read_bits(const uint8_t* in, uint32_t pos, uint32_t len) {
    uint32_t v = 0;
    for(uint32_t i = 0; i < len; i++, pos++) v = (v << 1) | ((in[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return v;
}

/*
 * lv_font_conv's run-length code: a value repeated twice opens a run; then each 1 bit repeats the
 * value once more and a 0 bit ends the run; after eleven 1 bits a 6-bit counter follows (0: the
 * run ends there, n: n - 1 more repeats before the next value).
 */
class RunDecoder {
public:
    /* `end_bit`: where the data ends, for data not yet trusted; reading past it sets overrun(). */
    RunDecoder(const uint8_t* in, uint32_t bpp, uint32_t end_bit = UINT32_MAX) : in_(in), bpp_(bpp), end_(end_bit) {}

    bool overrun() const { return overrun_; }

    uint32_t next() {
        switch(state_) {
            case State::Single: {
                const uint32_t v = bits(pos_, bpp_);
                if(pos_ != 0 && v == prev_) {
                    count_ = 0;
                    state_ = State::Repeated;
                }
                prev_ = v;
                pos_ += bpp_;
                return v;
            }
            case State::Repeated: {
                const uint32_t bit = bits(pos_, 1);
                pos_++;
                count_++;
                if(bit == 0) return literal();
                if(count_ == 11) {
                    count_ = bits(pos_, 6);
                    pos_ += 6;
                    if(count_ == 0) return literal();
                    state_ = State::Counter;
                }
                return prev_;
            }
            case State::Counter:
                count_--;
                if(count_ == 0) return literal();
                return prev_;
        }
        return 0;
    }

private:
    enum class State { Single, Repeated, Counter };

    uint32_t literal() {
        prev_ = bits(pos_, bpp_);
        pos_ += bpp_;
        state_ = State::Single;
        return prev_;
    }

    uint32_t bits(uint32_t pos, uint32_t len) {
        if(pos + len > end_) {
            overrun_ = true;
            return 0;
        }
        return read_bits(in_, pos, len);
    }

    const uint8_t* in_;
    uint32_t bpp_;
    uint32_t end_;
    bool overrun_ = false;
    uint32_t pos_ = 0;
    uint32_t prev_ = 0;
    uint32_t count_ = 0;
    State state_ = State::Single;
};

/* The opacity of an n-bit value as LVGL scales it. */
uint8_t opa_of(uint32_t v, uint32_t bpp) {
    switch(bpp) {
        case 1: return v ? 255 : 0;
        case 2: return static_cast<uint8_t>(v * 85);
        case 3: {
            static const uint8_t kOpa3[8] = {0, 36, 73, 109, 146, 182, 218, 255};
            return kOpa3[v & 7];
        }
        case 4: return static_cast<uint8_t>(v * 17);
        default: return static_cast<uint8_t>(v);
    }
}

}  // namespace

bool lv_font_fmt_txt_glyph_fits(const uint8_t* data, uint32_t bits, uint32_t bpp, uint32_t count) {
    RunDecoder rle(data, bpp, bits);
    for(uint32_t i = 0; i < count && !rle.overrun(); i++) rle.next();
    return !rle.overrun();
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next) {
    const lv_font_fmt_txt_dsc_t* fdsc = fmt_of(font);
    /* A tab is two spaces wide. */
    const bool is_tab = unicode_letter == '\t';
    if(is_tab) unicode_letter = ' ';
    const uint32_t gid = glyph_id_of(fdsc, unicode_letter);
    if(gid == 0) return false;

    int32_t kv = 0;
    if(fdsc->kern_dsc && font->kerning == LV_FONT_KERNING_NORMAL && unicode_letter_next != 0) {
        const uint32_t gid_next = glyph_id_of(fdsc, unicode_letter_next);
        if(gid_next) kv = (static_cast<int32_t>(kern_value(fdsc, gid, gid_next)) * fdsc->kern_scale) >> 4;
    }

    const lv_font_fmt_txt_glyph_dsc_t* gdsc = &fdsc->glyph_dsc[gid];
    int32_t adv_w = static_cast<int32_t>(gdsc->adv_w);
    if(is_tab) adv_w *= 2;
    adv_w = (adv_w + kv + 8) >> 4;
    if(adv_w < 0) adv_w = 0;

    dsc_out->adv_w = static_cast<uint16_t>(adv_w);
    dsc_out->box_h = gdsc->box_h;
    dsc_out->box_w = gdsc->box_w;
    dsc_out->ofs_x = gdsc->ofs_x;
    dsc_out->ofs_y = gdsc->ofs_y;
    dsc_out->format = static_cast<lv_font_glyph_format_t>(fdsc->bpp);
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    return true;
}

const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* font = g_dsc->resolved_font;
    if(!font || !draw_buf) return nullptr;
    const lv_font_fmt_txt_dsc_t* fdsc = fmt_of(font);
    const uint32_t gid = g_dsc->gid.index;
    if(gid == 0) return nullptr;
    const lv_font_fmt_txt_glyph_dsc_t* gdsc = &fdsc->glyph_dsc[gid];
    const uint32_t w = gdsc->box_w;
    const uint32_t h = gdsc->box_h;
    if(w == 0 || h == 0) return nullptr;
    /* The caller's buffer takes the glyph as A8 at the smallest stride. */
    if(draw_buf->data_size < w * h) return nullptr;
    draw_buf->header.cf = LV_COLOR_FORMAT_A8;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = w;
    uint8_t* out = draw_buf->data;
    const uint8_t* bitmap = &fdsc->glyph_bitmap[gdsc->bitmap_index];
    const uint32_t bpp = fdsc->bpp;

    if(fdsc->bitmap_format == LV_FONT_FMT_TXT_PLAIN) {
        if(bpp == 8) {
            std::memcpy(out, bitmap, w * h);
        }
        else {
            /* Rows follow each other without padding. Values of 1, 2 and 4 bits never straddle
             * a byte. */
            uint32_t pos = 0;
            if(bpp == 3) {
                for(uint32_t i = 0; i < w * h; i++, pos += bpp) out[i] = opa_of(read_bits(bitmap, pos, bpp), bpp);
            }
            else {
                const uint32_t mask = (1u << bpp) - 1;
                for(uint32_t i = 0; i < w * h; i++, pos += bpp) {
                    const uint32_t v = (bitmap[pos >> 3] >> (8 - bpp - (pos & 7))) & mask;
                    out[i] = bpp == 4 ? static_cast<uint8_t>(v * 17) : opa_of(v, bpp);
                }
            }
        }
        return draw_buf;
    }

    /* Compressed: values row by row, each row (with the pre-filter) XORed onto the one above. */
    RunDecoder rle(bitmap, bpp);
    const bool prefilter = fdsc->bitmap_format == LV_FONT_FMT_TXT_COMPRESSED;
    for(uint32_t y = 0; y < h; y++) {
        uint8_t* row = out + y * w;
        for(uint32_t x = 0; x < w; x++) {
            uint32_t v = rle.next();
            if(prefilter && y > 0) v ^= out[(y - 1) * w + x];
            row[x] = static_cast<uint8_t>(v);
        }
    }
    /* 3-bit values widen to 4 bits the way compressed fonts are drawn. */
    for(uint32_t i = 0; i < w * h; i++) out[i] = bpp == 3 ? opa_of(out[i] << 1, 4) : opa_of(out[i], bpp);
    return draw_buf;
}
