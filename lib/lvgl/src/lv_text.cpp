// Text: UTF-8 decoding, line breaking, measuring and drawing glyphs.

#include "lv_text.h"

#include "lv_draw_sw.h"
#include "lv_text_private.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint32_t hex_value(const char* s, int n) {
    uint32_t v = 0;
    for(int i = 0; i < n; i++) {
        char c = s[i];
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

/* Steps over an inline colour mark at `*i` when recolouring is on; true when it did. */
bool skip_mark(const char* txt, uint32_t* i, lv_text_flag_t flag, bool* in_color, lv_color_t* color) {
    if(!(flag & LV_TEXT_FLAG_RECOLOR)) return false;
    uint32_t skip = lv_text_recolor_mark(txt, *i, *in_color, color);
    if(!skip) return false;
    *in_color = !*in_color;
    *i += skip;
    return true;
}

}  // namespace

uint32_t lv_text_utf8_next(const char* txt, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(txt);
    uint32_t c = s[*i];
    if(c == 0) return 0;
    /* A broken sequence yields its first byte as a letter of its own, so text always advances. */
    auto cont = [&](uint32_t k) { return (s[*i + k] & 0xC0) == 0x80; };
    if(c < 0x80) {
        (*i)++;
        return c;
    }
    if((c & 0xE0) == 0xC0 && cont(1)) {
        c = ((c & 0x1F) << 6) | (s[*i + 1] & 0x3F);
        *i += 2;
        return c;
    }
    if((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        c = ((c & 0x0F) << 12) | ((s[*i + 1] & 0x3F) << 6) | (s[*i + 2] & 0x3F);
        *i += 3;
        return c;
    }
    if((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        c = ((c & 0x07) << 18) | ((s[*i + 1] & 0x3F) << 12) | ((s[*i + 2] & 0x3F) << 6) | (s[*i + 3] & 0x3F);
        *i += 4;
        return c;
    }
    (*i)++;
    return c;
}

uint32_t lv_text_recolor_mark(const char* txt, uint32_t i, bool in_color, lv_color_t* color) {
    if(txt[i] != '#') return 0;
    if(in_color) return 1;
    for(int k = 1; k <= 6; k++) {
        if(!is_hex(txt[i + k])) return 0;
    }
    if(txt[i + 7] != ' ') return 0;
    if(color) *color = lv_color_hex(hex_value(txt + i + 1, 6));
    return 8;
}

const lv_font_t* lv_text_font_or_default(const lv_font_t* font) { return font ? font : lv_font_default; }

int32_t lv_text_get_width_flag(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                               lv_text_flag_t flag) {
    font = lv_text_font_or_default(font);
    int32_t w = 0;
    bool any = false, in_color = false;
    uint32_t i = 0;
    while(i < length && txt[i]) {
        if(skip_mark(txt, &i, flag, &in_color, nullptr)) continue;
        uint32_t c = lv_text_utf8_next(txt, &i);
        if(c == '\n' || c == '\r') continue;
        uint32_t j = i;
        uint32_t next = i < length ? lv_text_utf8_next(txt, &j) : 0;
        w += lv_font_get_glyph_width(font, c, next) + letter_space;
        any = true;
    }
    return any ? w - letter_space : 0;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    return lv_text_get_width_flag(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

uint32_t lv_text_next_line(const char* txt, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                           lv_text_flag_t flag) {
    font = lv_text_font_or_default(font);
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    uint32_t i = 0, last_break = 0;
    int32_t w = 0;
    bool in_color = false;
    while(txt[i]) {
        if(skip_mark(txt, &i, flag, &in_color, nullptr)) continue;
        uint32_t start = i;
        uint32_t c = lv_text_utf8_next(txt, &i);
        if(c == '\n') return i;
        if(c == '\r') continue;
        uint32_t j = i;
        int32_t cw = lv_font_get_glyph_width(font, c, lv_text_utf8_next(txt, &j));
        if(w > 0 && w + cw > max_width) {
            /* Break after the last space of the line, or inside a word too long for a line. */
            if(c == ' ') return i;
            return last_break ? last_break : start;
        }
        w += cw + letter_space;
        if(c == ' ') last_break = i;
    }
    return i;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    font = lv_text_font_or_default(font);
    size_res->x = 0;
    size_res->y = 0;
    if(!text) return;
    int32_t lines = 0;
    uint32_t ofs = 0;
    do {
        uint32_t len = lv_text_next_line(text + ofs, font, letter_space, max_width, flag);
        int32_t w = lv_text_get_width_flag(text + ofs, len, font, letter_space, flag);
        if(w > size_res->x) size_res->x = w;
        lines++;
        ofs += len;
        if(len == 0) break;
    } while(text[ofs] || (ofs > 0 && text[ofs - 1] == '\n'));
    size_res->y = lines * font->line_height + (lines - 1) * line_space;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
}

void lv_text_draw_line(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_font_t* font, const char* txt,
                       uint32_t len, int32_t x, int32_t y, bool* in_color, lv_color_t* color) {
    uint32_t i = 0;
    while(i < len && txt[i]) {
        if(skip_mark(txt, &i, dsc->flag, in_color, color)) continue;
        uint32_t c = lv_text_utf8_next(txt, &i);
        if(c == '\n' || c == '\r') continue;
        uint32_t j = i;
        uint32_t next = i < len ? lv_text_utf8_next(txt, &j) : 0;
        lv_font_glyph_dsc_t g;
        if(!lv_font_get_glyph_dsc(font, &g, c, next)) continue;
        const uint8_t* bmp = lv_font_get_glyph_bitmap(&g);
        lv_color_t col = *in_color ? *color : dsc->color;
        if(bmp && x < layer->_clip_area.x2 + 1 && x + g.ofs_x + g.box_w > layer->_clip_area.x1) {
            int32_t gx = x + g.ofs_x;
            int32_t gy = y + font->line_height - font->base_line - g.ofs_y - g.box_h;
            for(int32_t by = 0; by < g.box_h; by++) {
                for(int32_t bx = 0; bx < g.box_w; bx++) {
                    uint8_t a = bmp[by * g.box_w + bx];
                    if(a) lv_draw_sw_blend_px(layer, gx + bx, gy + by, col, lv_opa_mix(a, dsc->opa), dsc->blend_mode);
                }
            }
        }
        x += g.adv_w + dsc->letter_space;
    }
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(!dsc->text || dsc->opa <= LV_OPA_MIN) return;
    const lv_font_t* font = lv_text_font_or_default(dsc->font);
    int32_t w = lv_area_get_width(coords);
    int32_t y = coords->y1 + dsc->ofs_y;
    bool in_color = false;
    lv_color_t color = dsc->color;
    uint32_t ofs = 0;
    const char* t = dsc->text;
    while(t[ofs] && y <= layer->_clip_area.y2) {
        uint32_t len = lv_text_next_line(t + ofs, font, dsc->letter_space, w, dsc->flag);
        if(len == 0) break;
        if(y + font->line_height > layer->_clip_area.y1) {
            int32_t lw = lv_text_get_width_flag(t + ofs, len, font, dsc->letter_space, dsc->flag);
            int32_t x = coords->x1 + dsc->ofs_x;
            if(dsc->align == LV_TEXT_ALIGN_CENTER) x += (w - lw) / 2;
            else if(dsc->align == LV_TEXT_ALIGN_RIGHT) x += w - lw;
            lv_text_draw_line(layer, dsc, font, t + ofs, len, x, y, &in_color, &color);
        }
        else {
            /* Lines above the clip area still switch inline colours on and off. */
            lv_layer_t none = *layer;
            none._clip_area = {1, 1, 0, 0};
            lv_text_draw_line(&none, dsc, font, t + ofs, len, 0, 0, &in_color, &color);
        }
        ofs += len;
        y += font->line_height + dsc->line_space;
    }
}
