// Labels and bars: long modes, inline colours, spacing and measuring, against goldens.

#include "korvane_paths.h"
#include "file_bytes.h"
#include "lv_draw_fixture.h"

#include <cstdlib>
#include <string>

namespace {

const char* const kLong = "Connect Wi-Fi via PC or app";

}  // namespace

class LabelTest : public LvDrawTest {
public:
    lv_obj_t* label(const char* text, int32_t w, int32_t h, lv_label_long_mode_t mode) {
        lv_obj_t* l = lv_label_create(color_screen);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        lv_label_set_text(l, text);
        lv_label_set_long_mode(l, mode);
        if(w) lv_obj_set_width(l, w);
        if(h) lv_obj_set_height(l, h);
        return l;
    }

    void expect_golden(const char* name) {
        lv_refr_now(color);
        EXPECT_EQ(lv_test_golden(color, name), "") << name;
    }
};

TEST_F(LabelTest, EveryLongModeMatchesItsGolden) {
    struct Case {
        lv_label_long_mode_t mode;
        const char* name;
        uint32_t at_ms; /* how far the scrolling has gone */
    };
    const Case cases[] = {
        {LV_LABEL_LONG_MODE_WRAP, "label_wrap", 0},
        {LV_LABEL_LONG_MODE_DOTS, "label_dots", 0},
        {LV_LABEL_LONG_MODE_SCROLL, "label_scroll", 0},
        {LV_LABEL_LONG_MODE_SCROLL, "label_scroll_later", 1000},
        {LV_LABEL_LONG_MODE_SCROLL_CIRCULAR, "label_circular_later", 2500},
        {LV_LABEL_LONG_MODE_CLIP, "label_clip", 0},
    };
    for(const Case& c : cases) {
        lv_obj_clean(color_screen);
        lv_anim_delete_all();
        now_ms = 0;
        lv_obj_t* l = label(kLong, 50, c.mode == LV_LABEL_LONG_MODE_WRAP ? 0 : 18, c.mode);
        lv_obj_set_pos(l, 4, 2);
        lv_obj_set_style_bg_color(l, lv_color_hex(0x202040), 0);
        lv_obj_set_style_bg_opa(l, LV_OPA_COVER, 0);
        lv_obj_update_layout(color_screen);
        anim_at(c.at_ms);
        expect_golden(c.name);
    }
}

TEST_F(LabelTest, ScrollingMovesOnlyTextThatDoesNotFit) {
    lv_obj_t* fits = label("12:34", 60, 0, LV_LABEL_LONG_MODE_SCROLL);
    lv_obj_t* runs = label(kLong, 30, 0, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_obj_set_style_anim_duration(runs, 1000, 0);
    lv_obj_update_layout(color_screen);
    anim_at(500);
    EXPECT_EQ(reinterpret_cast<lv_label_t*>(fits)->offset.x, 0);
    const int32_t half = reinterpret_cast<lv_label_t*>(runs)->offset.x;
    EXPECT_LT(half, 0);
    /* Circular: one round is the text and a gap of three spaces, in anim_duration; then again. */
    const lv_font_t* f = lv_obj_get_style_text_font(runs, LV_PART_MAIN);
    lv_point_t size;
    lv_text_get_size(&size, kLong, f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    const int32_t round = size.x + 3 * lv_font_get_glyph_width(f, ' ', ' ');
    EXPECT_NEAR(half, -round / 2, 1);
    run_for(750, 5); /* past the end of the first round, in the animation timer's steps */
    EXPECT_NEAR(reinterpret_cast<lv_label_t*>(runs)->offset.x, -round / 4, round / 20);
}

TEST_F(LabelTest, AChangedScrollingTextStartsFromItsBeginningAndKeepsTheScrollsTime) {
    /* One pass (and the way back) takes 1000 ms, with 300 ms pauses at the ends. */
    const char* const next = "Pairing code 1234-5678 ready";
    struct Case {
        const char* what;
        uint32_t change_at; /* ms into the old text's scroll */
        uint32_t still_at;  /* if set: a step later, still at the start, the pause going on */
        uint32_t moving_at;
        float part; /* of the way from the start to the new text's end, then */
    };
    const Case cases[] = {
        {"midway through the pass", 400, 0, 433, 0.433f},
        /* The pause ends at 1400; then it goes back from the new text's end, as midway back. */
        {"in the pause before the way back", 1100, 1150, 1700, 0.7f},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lv_obj_clean(color_screen);
        lv_anim_delete_all();
        now_ms = 0;
        lv_obj_t* l = label(kLong, 30, 0, LV_LABEL_LONG_MODE_SCROLL);
        lv_obj_set_style_anim_duration(l, 1000, 0);
        lv_obj_update_layout(color_screen);
        const auto offset = [l] { return reinterpret_cast<lv_label_t*>(l)->offset.x; };
        anim_at(c.change_at);
        ASSERT_LT(offset(), 0);
        lv_label_set_text(l, next);
        EXPECT_EQ(offset(), 0) << "the new text shows from its start at once";
        if(c.still_at) {
            anim_at(c.still_at);
            EXPECT_EQ(offset(), 0);
        }
        anim_at(c.moving_at);
        lv_point_t size;
        lv_text_get_size(&size, next, lv_obj_get_style_text_font(l, LV_PART_MAIN), 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        /* Only the new text's scroll moves it: the old one is gone, even from a pause. */
        EXPECT_NEAR(offset(), c.part * static_cast<float>(30 - size.x), 1.5f);
    }
}

TEST_F(LabelTest, InlineRecolourSymbolsAndSpacingMatchTheirGoldens) {
    lv_obj_t* l = label("#ff4040 red# and #40ff40 green#", 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_recolor(l, true);
    lv_obj_t* plain = label("#ff4040 not# set", 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_set_y(plain, 12);
    expect_golden("label_recolor");

    lv_obj_clean(color_screen);
    lv_obj_t* sym = label("▶ 12:34 ∞\n‹ 5 ›", 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_set_style_text_letter_space(sym, 1, 0);
    lv_obj_set_style_text_line_space(sym, 3, 0);
    lv_obj_t* centred = label("mid", 64, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_set_style_text_align(centred, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_y(centred, 22);
    expect_golden("label_symbols_spacing");
}

TEST_F(LabelTest, ConverterFontRendersTheClockLine) {
    const char* dir = std::getenv("LV_TEST_FONT_DIR");
    if(!dir) GTEST_SKIP() << "lv_font_conv not installed (scripts/setup.sh)";
    lv_font_t* font = nullptr;
    {
        std::string path = std::string(dir) + "/dejavu_sans_12.font";
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> bytes(8192);
        size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        font = lv_binfont_create_from_buffer(bytes.data(), static_cast<uint32_t>(n));
    }
    ASSERT_NE(font, nullptr);
    lv_obj_t* l = label("▶ 12:34 ∞", 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_pos(l, 2, 8);
    expect_golden("label_converter_font");
    lv_obj_delete(l);
    lv_binfont_destroy(font);
}

/* The renderer keeps unpacked glyphs between frames, keyed by font: a font made where a destroyed
 * one lived must still draw its own glyphs. The fixture font is 4 bpp, so its glyphs are kept. */
TEST_F(LabelTest, KeptGlyphsFollowTheFontAtTheirAddress) {
    const std::vector<uint8_t> bytes = read_bytes(std::string(LV_REFERENCE_DIR) + "/fixtures/dejavu8_4bpp.font");
    const auto draw_a = [&](lv_font_t* font) {
        lv_obj_t* l = label("A", 0, 0, LV_LABEL_LONG_MODE_WRAP);
        lv_obj_set_style_text_font(l, font, 0);
        lv_refr_now(color);
        std::vector<uint8_t> frame = color_buf;
        lv_obj_delete(l);
        return frame;
    };
    std::vector<uint8_t> copy = bytes;
    lv_font_t* first = lv_binfont_create_from_buffer(copy.data(), static_cast<uint32_t>(copy.size()));
    ASSERT_NE(first, nullptr);
    const std::vector<uint8_t> original = draw_a(first);
    EXPECT_EQ(draw_a(first), original) << "the kept glyph differs from the unpacked one";
    lv_binfont_destroy(first);

    lv_font_t* second = lv_binfont_create_from_buffer(copy.data(), static_cast<uint32_t>(copy.size()));
    ASSERT_EQ(second, first) << "the heap placed the new font elsewhere: this case shows nothing";
    /* The new font's "A" is another picture: every opacity of its packed bitmap inverted. */
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(second, &g, 'A', 0));
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(second->dsc);
    const lv_font_fmt_txt_glyph_dsc_t& gdsc = fdsc->glyph_dsc[g.gid.index];
    auto* bitmap = const_cast<uint8_t*>(fdsc->glyph_bitmap) + gdsc.bitmap_index;
    const uint32_t bytes_packed = (uint32_t{gdsc.box_w} * gdsc.box_h * fdsc->bpp + 7) / 8;
    for(uint32_t i = 0; i < bytes_packed; i++) bitmap[i] ^= 0xFF;
    EXPECT_NE(draw_a(second), original) << "the destroyed font's glyph was drawn";
    lv_binfont_destroy(second);
}

TEST_F(LabelTest, SizeFollowsTheMeasuredText) {
    const lv_font_t* f = lv_font_get_default();
    int32_t w12 = lv_font_get_glyph_width(f, '1', '2') + lv_font_get_glyph_width(f, '2', 0);
    lv_point_t one_line;
    lv_text_get_size(&one_line, "12", f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(one_line.x, w12);
    lv_text_get_size(&one_line, "12", f, 3, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(one_line.x, w12 + 3);
    lv_point_t size;
    lv_text_get_size(&size, "12\n1", f, 0, 2, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(size.x, w12);
    EXPECT_EQ(size.y, 2 * f->line_height + 2);
    lv_text_get_size(&size, "#ff0000 12#", f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_RECOLOR);
    EXPECT_EQ(size.x, w12);

    lv_obj_t* content = label("12", 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_t* fixed = label("12 12 12", w12 + 1, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_update_layout(color_screen);
    EXPECT_EQ(lv_obj_get_width(content), w12);
    EXPECT_EQ(lv_obj_get_height(content), f->line_height);
    /* A word takes its trailing space: "12 " does not fit one pixel more than "12", so the
     * spaces end up on lines of their own: "12", " ", "12", " ", "12". */
    EXPECT_EQ(lv_obj_get_height(fixed), 5 * f->line_height);
    lv_label_set_text(content, "12 12");
    lv_obj_update_layout(color_screen);
    EXPECT_GT(lv_obj_get_width(content), 2 * w12);
    /* Broken UTF-8 still draws and measures without reading past the end. */
    lv_label_set_text(content, "\xE2\x96");
    lv_refr_now(color);
}

TEST_F(LabelTest, AColouredLongestLineKeepsItsMarkOnALabelAsWideAsItsText) {
    const lv_font_t* f = lv_font_get_default();
    const char* text = "#ff0000 12:#\n1:2";
    lv_obj_t* content = label(text, 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_recolor(content, true);
    /* The same label held to that width by a maximal width wraps as LVGL does: the mark's end
     * starts the second line, where it closes the command still open from the first line, so the
     * rest shows in the text's colour. */
    lv_obj_t* narrowed = label(text, 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_recolor(narrowed, true);
    lv_obj_update_layout(color_screen);
    lv_obj_set_style_max_width(narrowed, lv_obj_get_width(content), 0);
    lv_obj_set_x(narrowed, 32);
    lv_refr_now(color);
    EXPECT_EQ(lv_obj_get_height(content), 2 * f->line_height);
    const auto white_in_second_line = [&](int32_t x0) {
        int lit = 0;
        for(int32_t y = f->line_height; y < 2 * f->line_height; ++y) {
            for(int32_t x = x0; x < x0 + 32; ++x) {
                const uint32_t px = color_px(x, y);
                if(px != 0 && (px >> 16) == (px & 0xFF)) ++lit;
            }
        }
        return lit;
    };
    EXPECT_GT(white_in_second_line(0), 0) << "the second line was swallowed by a colour command";
    EXPECT_GT(white_in_second_line(32), 0) << "the mark did not close the first line's command";
}

/* A colour command wrapped onto later lines keeps its colour there. */
TEST_F(LabelTest, AColourCommandRunsOnOverWrappedLines) {
    const lv_font_t* f = lv_font_get_default();
    lv_obj_t* l = label("#ff0000 aaa aaa aaa#", 0, 0, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_recolor(l, true);
    lv_point_t one_word_more;
    lv_text_get_size(&one_word_more, "aaa a", f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    lv_obj_set_width(l, one_word_more.x - 1);
    lv_refr_now(color);
    ASSERT_EQ(lv_obj_get_height(l), 3 * f->line_height);
    const auto line_colours = [&](int32_t line) {
        uint32_t red = 0, white = 0;
        for(int32_t y = line * f->line_height; y < (line + 1) * f->line_height; ++y) {
            for(int32_t x = 0; x < lv_obj_get_width(l); ++x) {
                const uint32_t px = color_px(x, y);
                if(px == 0) continue;
                if((px & 0xFFFF) == 0) ++red;
                else if((px >> 16) == (px & 0xFF)) ++white;
            }
        }
        return std::pair{red, white};
    };
    for(int32_t line = 0; line < 3; ++line) {
        const auto [red, white] = line_colours(line);
        EXPECT_GT(red, 0u) << "line " << line;
        EXPECT_EQ(white, 0u) << "line " << line;
    }
}

TEST_F(LabelTest, BarIndicatorMatchesItsGolden) {
    lv_obj_t* bar = lv_bar_create(color_screen);
    lv_obj_set_size(bar, 50, 8);
    lv_obj_set_pos(bar, 4, 4);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x404040), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_pad_all(bar, 1, 0);
    lv_obj_set_style_radius(bar, 3, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00C000), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, 2, LV_PART_INDICATOR);
    lv_bar_set_range(bar, 10, 110);
    lv_bar_set_value(bar, 70, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 70);
    lv_obj_t* vertical = lv_bar_create(color_screen);
    lv_obj_set_size(vertical, 6, 20);
    lv_obj_set_pos(vertical, 58, 6);
    lv_obj_set_style_bg_color(vertical, lv_color_hex(0xFF8000), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(vertical, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_bar_set_value(vertical, 25, LV_ANIM_OFF);
    expect_golden("bar");

    lv_bar_set_value(bar, 500, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 110);
    /* A reversed range keeps the ends as given. */
    lv_bar_set_range(bar, 50, 0);
    EXPECT_EQ(lv_bar_get_min_value(bar), 50);
    EXPECT_EQ(lv_bar_get_max_value(bar), 0);
    EXPECT_EQ(lv_bar_get_value(bar), 50);
}

