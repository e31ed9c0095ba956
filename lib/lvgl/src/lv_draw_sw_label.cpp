/*
 * Drawing text: the lines as the text functions break them, aligned in the area, skipping the
 * lines above the clip, each glyph's opacities blended as a mask in the text's (or the recolour
 * command's) colour. Letters no font has get a one-pixel box.
 */

#include "lv_draw_sw_blend.h"

#include <cstdlib>

namespace {

/* The renderer thread's glyph buffer, grown as glyphs need. */
lv_draw_buf_t glyph_buf;
uint8_t* glyph_mem;
uint32_t glyph_cap;

lv_draw_buf_t* glyph_buffer(uint32_t w, uint32_t h) {
    const uint32_t need = w * h;
    if(need > glyph_cap) {
        auto* mem = static_cast<uint8_t*>(lv_malloc(need));
        if(!mem) return nullptr;
        lv_free(glyph_mem);
        glyph_mem = mem;
        glyph_cap = need;
    }
    glyph_buf.data = glyph_mem;
    glyph_buf.unaligned_data = glyph_mem;
    glyph_buf.data_size = glyph_cap;
    return &glyph_buf;
}

/* Unpacked glyphs of packed fonts (compressed, or fewer than 8 bits a pixel), kept between
 * frames: a screen draws the same letters at every refresh, and unpacking them costs about as
 * much as blending them. Small glyphs only (a large one's blend outweighs its unpacking), at most
 * kGlyphCacheEntries of them on the heap. Only the renderer thread touches them; a destroyed font
 * empties the table before the next label is drawn, since a new font may take its address. */
constexpr uint32_t kGlyphCacheEntries = 64;
constexpr uint32_t kGlyphCacheMaxBytes = 256;

struct CachedGlyph {
    const lv_font_t* font;
    uint32_t gid;
    uint32_t size;
    uint8_t* data;
};

CachedGlyph glyph_cache[kGlyphCacheEntries];
uint32_t fonts_destroyed; /* atomic: counted by whichever thread destroys a font */
uint32_t fonts_destroyed_seen;

void glyph_cache_clear() {
    for(CachedGlyph& c : glyph_cache) {
        lv_free(c.data);
        c = {};
    }
}

bool glyph_cacheable(const lv_font_glyph_dsc_t& g) {
    const lv_font_t* font = g.resolved_font;
    if(font->get_glyph_bitmap != lv_font_get_bitmap_fmt_txt) return false;
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    const bool packed = fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN || fdsc->bpp < 8;
    return packed && g.box_w * g.box_h <= kGlyphCacheMaxBytes;
}

/* The glyph's A8 mask (stride = its width), decoded now or earlier; null when it cannot be had. */
const uint8_t* glyph_mask(lv_font_glyph_dsc_t* g) {
    const uint32_t size = g->box_w * g->box_h;
    if(!glyph_cacheable(*g)) {
        lv_draw_buf_t* buf = glyph_buffer(g->box_w, g->box_h);
        const auto* out = buf ? static_cast<const lv_draw_buf_t*>(lv_font_get_glyph_bitmap(g, buf)) : nullptr;
        return out ? out->data : nullptr;
    }
    const uint32_t gid = g->gid.index;
    const auto key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g->resolved_font) >> 4) * 31u + gid;
    CachedGlyph& c = glyph_cache[(key * 2654435761u) >> 26];
    static_assert(kGlyphCacheEntries == 1u << 6);
    if(c.data && c.font == g->resolved_font && c.gid == gid) return c.data;
    if(c.size != size) {
        lv_free(c.data);
        c = {};
        c.data = static_cast<uint8_t*>(lv_malloc(size));
        if(!c.data) return nullptr;
        c.size = size;
    }
    lv_draw_buf_t buf = {};
    buf.data = c.data;
    buf.unaligned_data = c.data;
    buf.data_size = size;
    if(!lv_font_get_glyph_bitmap(g, &buf)) {
        c.font = nullptr;
        return nullptr;
    }
    c.font = g->resolved_font;
    c.gid = gid;
    return c.data;
}

uint32_t hex_digit(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if(c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if(c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
}

lv_color_t parse_color(const char* p) {
    return lv_color_make(static_cast<uint8_t>(hex_digit(p[0]) * 16 + hex_digit(p[1])),
                         static_cast<uint8_t>(hex_digit(p[2]) * 16 + hex_digit(p[3])),
                         static_cast<uint8_t>(hex_digit(p[4]) * 16 + hex_digit(p[5])));
}

void draw_letter(lv_draw_task_t* t, const lv_draw_label_dsc_t* dsc, const lv_point_t* pos, const lv_area_t* bg_coords,
                 uint32_t letter, lv_color_t color) {
    if(lv_text_is_marker(letter)) return;
    const lv_font_t* font = dsc->font;
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, '\0');
    if(g.box_h == 0 || g.box_w == 0) return;

    lv_area_t letter_coords;
    letter_coords.x1 = pos->x + g.ofs_x;
    letter_coords.x2 = letter_coords.x1 + g.box_w - 1;
    letter_coords.y1 = pos->y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    letter_coords.y2 = letter_coords.y1 + g.box_h - 1;
    lv_area_t visible;
    if(!lv_area_intersect(&visible, &letter_coords, &t->clip_area) &&
       !lv_area_intersect(&visible, bg_coords, &t->clip_area))
        return;

    LvBlendDsc d = {};
    d.color = color;
    d.opa = dsc->opa;
    d.blend_mode = dsc->blend_mode;
    if(!g.resolved_font) {
        /* No font has the letter: a box where it would be. */
        lv_draw_border_dsc_t border = {};
        border.color = color;
        border.opa = dsc->opa;
        border.width = 1;
        lv_draw_sw_border(t, &border, bg_coords);
        return;
    }
    const uint8_t* mask = glyph_mask(&g);
    if(mask) {
        d.blend_area = &letter_coords;
        d.mask_buf = mask;
        d.mask_area = &letter_coords;
        d.mask_stride = g.box_w;
        d.mask_res = LvMaskRes::Changed;
        lv_draw_sw_blend(t, &d);
    }
    lv_font_glyph_release_draw_data(&g);
}

int32_t line_width(const lv_draw_label_dsc_t* dsc, const char* line, uint32_t len) {
    return lv_text_get_width_with_flags(line, len, dsc->font, dsc->letter_space, dsc->flag);
}

}  // namespace

void lv_draw_sw_label(lv_draw_task_t* t, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->opa <= LV_OPA_MIN) return;
    const uint32_t destroyed = lv_atomic_load(&fonts_destroyed);
    if(destroyed != fonts_destroyed_seen) {
        glyph_cache_clear();
        fonts_destroyed_seen = destroyed;
    }
    lv_area_t clipped;
    if(!lv_area_intersect(&clipped, coords, &t->clip_area)) return;
    const lv_font_t* font = dsc->font;
    const char* text = dsc->text;

    int32_t w;
    if(dsc->flag & LV_TEXT_FLAG_EXPAND) {
        lv_point_t p;
        lv_text_get_size(&p, text, font, dsc->letter_space, dsc->line_space, LV_COORD_MAX, dsc->flag);
        w = p.x;
    }
    else {
        w = lv_area_get_width(coords);
    }
    const int32_t line_height_font = lv_font_get_line_height(font);
    const int32_t line_height = line_height_font + dsc->line_space;

    lv_point_t pos = {coords->x1, coords->y1 + dsc->ofs_y};
    uint32_t line_start = 0;
    uint32_t line_end =
        lv_text_get_next_line(text, LV_TEXT_LEN_MAX, font, dsc->letter_space, w, nullptr, dsc->flag);

    /* Skip the lines above the clip. */
    while(pos.y + line_height_font < t->clip_area.y1) {
        line_start = line_end;
        line_end += lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, dsc->letter_space, w, nullptr,
                                          dsc->flag);
        pos.y += line_height;
        if(text[line_start] == '\0') return;
    }

    const auto align_x = [&](uint32_t start, uint32_t end) {
        if(dsc->align == LV_TEXT_ALIGN_CENTER) return (lv_area_get_width(coords) - line_width(dsc, &text[start], end - start)) / 2;
        if(dsc->align == LV_TEXT_ALIGN_RIGHT) return lv_area_get_width(coords) - line_width(dsc, &text[start], end - start);
        return 0;
    };
    pos.x += align_x(line_start, line_end);

    /* A colour command runs on over wrapped lines, as in LVGL 9.4, so its state lives outside the
     * line loop (measuring, by contrast, starts every line afresh). */
    lv_color_t recolor = lv_color_black();
    lv_text_cmd_state_t cmd = LV_TEXT_CMD_STATE_WAIT;
    uint32_t cmd_start = 0; /* into `text` */
    while(text[line_start] != '\0') {
        pos.x += dsc->ofs_x;
        const char* line = text + line_start;
        uint32_t i = 0;
        while(i < line_end - line_start) {
            uint32_t letter;
            uint32_t letter_next;
            lv_text_encoded_letter_next_2(line, &letter, &letter_next, &i);

            if(dsc->flag & LV_TEXT_FLAG_RECOLOR) {
                if(letter == static_cast<uint32_t>(LV_TXT_COLOR_CMD[0])) {
                    if(cmd == LV_TEXT_CMD_STATE_WAIT) {
                        cmd = LV_TEXT_CMD_STATE_PAR;
                        cmd_start = line_start + i;
                        continue;
                    }
                    /* Drawn, a second mark in the colour is a "#" (measured, it is not: LVGL's
                     * way, which labels' sizes depend on). */
                    if(cmd == LV_TEXT_CMD_STATE_PAR) {
                        cmd = LV_TEXT_CMD_STATE_WAIT;
                    }
                    else if(cmd == LV_TEXT_CMD_STATE_IN) {
                        cmd = LV_TEXT_CMD_STATE_WAIT;
                        continue;
                    }
                }
                if(cmd == LV_TEXT_CMD_STATE_PAR) {
                    if(letter != ' ') continue;
                    /* Six hex digits make the colour; anything else keeps the text's. A mark with no
                     * colour at all leaves its space drawn (LVGL 9.4). */
                    const uint32_t par_len = line_start + i - cmd_start;
                    recolor = par_len == 7 ? parse_color(&text[cmd_start]) : dsc->color;
                    cmd = LV_TEXT_CMD_STATE_IN;
                    if(par_len != 1) continue;
                }
            }

            const int32_t letter_w = lv_font_get_glyph_width(font, letter, letter_next);
            const lv_area_t bg_coords = {pos.x, pos.y, pos.x + letter_w - 1, pos.y + line_height - 1};
            draw_letter(t, dsc, &pos, &bg_coords, letter, cmd == LV_TEXT_CMD_STATE_IN ? recolor : dsc->color);
            if(letter_w > 0) pos.x += letter_w + dsc->letter_space;
        }

        line_start = line_end;
        line_end += lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, dsc->letter_space, w, nullptr,
                                          dsc->flag);
        pos.x = coords->x1 + align_x(line_start, line_end);
        pos.y += line_height;
        if(pos.y > t->clip_area.y2) break;
    }
}

void lv_draw_sw_font_destroyed(void) { __atomic_add_fetch(&fonts_destroyed, 1, __ATOMIC_RELEASE); }

void lv_draw_sw_label_deinit(void) {
    glyph_cache_clear();
    lv_free(glyph_mem);
    glyph_mem = nullptr;
    glyph_cap = 0;
}
