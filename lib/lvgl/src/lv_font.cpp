/*
 * Fonts: glyph lookup through the fallback chain, with a placeholder box for letters no font has.
 */

#include "lv_internal.h"

// Walks the fallback chain in order and stops at the first font with a real glyph, so a
// placeholder offered by an early font does not hide a real glyph further down. The winner goes
// into resolved_font, which the bitmap and release functions below use to reach the right
// callbacks. A font's own placeholder still counts as true.
bool lv_font_get_glyph_dsc(const lv_font_t* font_p, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    LV_ASSERT_NULL(font_p);
    std::memset(dsc_out, 0, sizeof(*dsc_out));
    const lv_font_t* placeholder_font = nullptr;
    for(const lv_font_t* f = font_p; f; f = f->fallback) {
        if(!f->get_glyph_dsc) continue;
        if(f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            if(!dsc_out->is_placeholder) {
                dsc_out->resolved_font = f;
                return true;
            }
            if(!placeholder_font) placeholder_font = f;
        }
    }
    if(placeholder_font) {
        // Fonts tried after this one were handed the same dsc_out and may have written to it, so
        // the placeholder is asked for again.
        placeholder_font->get_glyph_dsc(placeholder_font, dsc_out, letter, letter_next);
        dsc_out->resolved_font = placeholder_font;
        return true;
    }
    /* A box of half the line height shows where a letter is missing. */
    dsc_out->box_w = static_cast<uint16_t>(font_p->line_height / 2);
    // Two pixels of advance beyond the box keep neighbouring boxes apart: a line height of 16
    // gives a box 8 wide and an advance of 10.
    dsc_out->adv_w = static_cast<uint16_t>(dsc_out->box_w + 2);
    dsc_out->resolved_font = nullptr;
    dsc_out->box_h = static_cast<uint16_t>(font_p->line_height);
    dsc_out->ofs_x = 0;
    dsc_out->ofs_y = 0;
    dsc_out->format = LV_FONT_GLYPH_FORMAT_A1;
    dsc_out->is_placeholder = 1;
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* font = dsc->resolved_font;
    // The built-in box has no resolved font, so it yields no bitmap here.
    if(!font || !font->get_glyph_bitmap) return nullptr;
    return font->get_glyph_bitmap(dsc, draw_buf);
}

void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t* g_dsc) {
    const lv_font_t* font = g_dsc->resolved_font;
    if(font && font->release_glyph) font->release_glyph(font, g_dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    LV_ASSERT_NULL(font);
    // Marker letters take no width, and the fonts are not consulted for them.
    if(lv_text_is_marker(letter)) return 0;
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning) { font->kerning = kerning; }

const lv_font_t* lv_font_get_default(void) { return LV_FONT_DEFAULT; }
