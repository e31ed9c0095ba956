/*
 * Span groups: runs of text with their own font, colour, opacity and spacing, flowed one after
 * the other into lines. A line breaks where the next word of a span no longer fits (or at '\n');
 * the spans of a line share its baseline. The group's text_align places each line; beyond the
 * height or the line limit the text is cut, with "..." in ellipsis mode.
 */

#include "lv_internal.h"

#include <cstdarg>

namespace {

// The cast is only valid for objects created from lv_spangroup_class, whose instances are
// sizeof(lv_spangroup_t) large.
lv_spangroup_t* as_group(lv_obj_t* obj) { return reinterpret_cast<lv_spangroup_t*>(obj); }
const lv_spangroup_t* as_group(const lv_obj_t* obj) { return reinterpret_cast<const lv_spangroup_t*>(obj); }

/* The span's value of a text property, else the group's. */
lv_style_value_t span_prop(lv_obj_t* group, const lv_span_t* span, lv_style_prop_t prop) {
    lv_style_value_t v;
    if(lv_style_get_prop(&span->style, prop, &v) == LV_STYLE_RES_FOUND) return v;
    return lv_obj_get_style_prop(group, LV_PART_MAIN, prop);
}

const lv_font_t* span_font(lv_obj_t* g, const lv_span_t* s) {
    return static_cast<const lv_font_t*>(span_prop(g, s, LV_STYLE_TEXT_FONT).ptr);
}

/* A piece of one span on one line. */
struct Snippet {
    // Kept so that drawing can look up the colour and opacity, which the layout does not need.
    const lv_span_t* span;
    // Points into the span's own text and is not terminated at the end of the piece, so it must be
    // read with the byte count and not be used after the text changes.
    const char* txt;
    uint32_t bytes;
    int32_t x; /* from the line's start */
    int32_t width;
    const lv_font_t* font;
    int32_t letter_space;
};

struct Line {
    uint32_t first; /* index of its first snippet */
    uint32_t count;
    int32_t width;
    int32_t ascent;  /* the tallest font's height above the baseline */
    int32_t descent; /* the deepest below it */
};

// Filled by layout(). Each user here calls reset() when done with it, after copying out the sizes
// it needs.
struct Layout {
    LvArray<Snippet> snippets;
    LvArray<Line> lines;
    int32_t width;  /* the longest line */
    int32_t height; /* all lines, with the line spacing between them */

    void reset() {
        snippets.reset();
        lines.reset();
    }
};

int32_t indent_px(lv_obj_t* obj, int32_t max_w) {
    const int32_t indent = as_group(obj)->indent;
    // A percentage is taken of the line width, so 10% of 200 gives 20 pixels. Without a width
    // limit there is nothing to take it of, and it counts as 0.
    return LV_COORD_IS_PCT(indent) ? (max_w == LV_COORD_MAX ? 0 : lv_pct_to_px(indent, max_w)) : indent;
}

/* A line is as tall as the fonts of the spans on it, empty ones included. */
void take_font(Line* line, const lv_font_t* font) {
    line->ascent = LV_MAX(line->ascent, font->line_height - font->base_line);
    line->descent = LV_MAX(line->descent, font->base_line);
}

void close_line(Layout* l, Line* line, int32_t line_space) {
    l->lines.push(*line);
    l->width = LV_MAX(l->width, line->width);
    // The count already includes the line just pushed, so spacing is added from the second line
    // on. Two lines of 20 with a spacing of 5 make 20, then 45.
    l->height += line->ascent + line->descent + (l->lines.count > 1 ? line_space : 0);
}

/* Flows the spans into lines at most max_w wide (LV_COORD_MAX: only '\n' breaks). */
void layout(lv_obj_t* obj, int32_t max_w, Layout* l) {
    lv_spangroup_t* g = as_group(obj);
    *l = {};
    /* No room, no lines (LVGL 9.4). */
    if(max_w <= 0) return;
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    Line line = {};
    // Only the first line starts at the indent; every later one starts at 0.
    int32_t x = indent_px(obj, max_w);
    bool first_of_line = true;
    for(uint32_t si = 0; si < g->span_cnt; si++) {
        const lv_span_t* span = g->spans[si];
        const lv_font_t* font = span_font(obj, span);
        // Taken before the text is checked, so that a span without text still adds its font's
        // height to the line.
        take_font(&line, font);
        if(!span->txt) continue;
        const int32_t letter_space = span_prop(obj, span, LV_STYLE_TEXT_LETTER_SPACE).num;
        const char* txt = span->txt;
        uint32_t pos = 0;
        while(txt[pos] != '\0') {
            // This can be zero or negative after an indent or the letter spacing of the previous
            // piece. The line breaker is then not asked, and n stays 0.
            const int32_t room = max_w == LV_COORD_MAX ? LV_COORD_MAX : max_w - x;
            uint32_t n = 0;
            int32_t used = 0;
            if(room > 0) {
                n = lv_text_get_next_line(&txt[pos], LV_TEXT_LEN_MAX, font, letter_space, room, &used,
                                          max_w == LV_COORD_MAX ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE);
            }
            /* A word that does not fit after other spans moves to the next line, and so does a letter
             * too wide for the rest of the line (which the line breaker still hands back). */
            bool fits = n > 0 && (first_of_line || used <= room);
            if(fits && !first_of_line && max_w != LV_COORD_MAX) {
                /* Only whole words follow other spans on a line. */
                const char last = txt[pos + n - 1];
                // If only "Hel" of "Hello" fits after another span, the last letter is no break
                // character and text remains, so the piece is refused and the whole word is tried
                // on the next line.
                const bool at_break = txt[pos + n] == '\0' || last == '\n' || std::strchr(LV_TXT_BREAK_CHARS, last) != nullptr;
                if(!at_break) fits = false;
            }
            if(!fits && !first_of_line) {
                // The position in the text is not advanced here: the same text is tried again with
                // the full width. As the line is now fresh, this branch cannot be taken twice in a
                // row, which keeps the loop from hanging.
                close_line(l, &line, line_space);
                line = {l->snippets.count, 0, 0, 0, 0};
                take_font(&line, font);
                x = 0;
                first_of_line = true;
                continue;
            }
            // On a fresh line with no room even for one letter, a single letter is taken anyway,
            // so that the loop always moves forward.
            if(n == 0) n = lv_text_encoded_size(&txt[pos]);
            const bool newline = txt[pos + n - 1] == '\n';
            // The '\n' is consumed but neither measured nor drawn. A piece that is nothing else
            // adds no snippet, yet still closes its line below.
            const uint32_t shown = newline ? n - 1 : n;
            Snippet s = {span, &txt[pos], shown, x, lv_text_get_width(&txt[pos], shown, font, letter_space), font, letter_space};
            if(shown > 0) {
                l->snippets.push(s);
                line.count++;
                // The next piece starts after the letter spacing, but the line's width leaves out
                // the trailing one. A piece 30 wide with a spacing of 2 puts x at 32 and the width
                // at 30.
                x += s.width + letter_space;
                line.width = x - letter_space;
                first_of_line = false;
            }
            pos += n;
            // Text left over means the line is full. When the span ends here without a '\n', the
            // line stays open for the next span to continue on.
            if(newline || (max_w != LV_COORD_MAX && txt[pos] != '\0')) {
                close_line(l, &line, line_space);
                line = {l->snippets.count, 0, 0, 0, 0};
                // The new line starts with the current font, so it has a height even if it stays
                // empty.
                take_font(&line, font);
                x = 0;
                first_of_line = true;
            }
        }
    }
    // The last open line is added if it holds text. A trailing '\n' therefore adds no empty line,
    // but a group whose spans are all empty still gets one line with the height of their fonts.
    if(line.count > 0 || (l->lines.count == 0 && g->span_cnt > 0)) close_line(l, &line, line_space);
}

int32_t layout_max_width(lv_obj_t* obj) {
    // A content-sized group has no width yet, as it follows from this layout, so only a maximum
    // width in pixels limits the lines. A percentage maximum is treated as no limit. If a layout
    // has set the width, the real content width is used.
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) {
        const int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
        return max_w == LV_COORD_MAX || LV_COORD_IS_PCT(max_w) ? LV_COORD_MAX : max_w;
    }
    return lv_obj_get_content_width(obj);
}

void draw_main(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_spangroup_t* g = as_group(obj);
    lv_layer_t* layer = lv_event_get_layer(e);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    Layout l;
    // The lines are flowed anew for the actual content width at each draw; the cached size only
    // serves the size query.
    layout(obj, lv_area_get_width(&content), &l);
    const lv_text_align_t align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    const lv_opa_t obj_opa = lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN);
    const int32_t max_lines = g->lines;
    const int32_t content_h = lv_area_get_height(&content);
    int32_t y = content.y1;
    for(uint32_t li = 0; li < l.lines.count; li++) {
        const Line& line = l.lines[li];
        const int32_t line_h = line.ascent + line.descent;
        // With a limit of 2 this becomes true at index 1, the second line. A negative limit never
        // triggers it.
        const bool limit_lines = max_lines >= 0 && static_cast<int32_t>(li) + 1 >= max_lines;
        // Looks one line ahead, since the dots have to go on the last line that is shown. In a
        // fixed height of 50, with lines of 20 and a spacing of 5, the second line would end at 45
        // and fits, but the third would end at 70, so the second is the last whole one. A
        // content-sized height is not tested.
        const bool next_hidden = li + 1 < l.lines.count &&
                                 (limit_lines || (lv_obj_get_style_height(obj, LV_PART_MAIN) != LV_SIZE_CONTENT &&
                                                  y + line_h + line_space + static_cast<int32_t>(l.lines[li + 1].ascent + l.lines[li + 1].descent) > content.y1 + content_h));
        const bool ellipsis = g->overflow == LV_SPAN_OVERFLOW_ELLIPSIS && next_hidden;
        int32_t x0 = content.x1;
        if(align == LV_TEXT_ALIGN_CENTER) x0 += (lv_area_get_width(&content) - line.width) / 2;
        else if(align == LV_TEXT_ALIGN_RIGHT) x0 += lv_area_get_width(&content) - line.width;
        for(uint32_t si = line.first; si < line.first + line.count; si++) {
            const Snippet& s = l.snippets[si];
            lv_draw_label_dsc_t dsc;
            lv_draw_label_dsc_init(&dsc);
            dsc.base.layer = layer;
            dsc.font = s.font;
            dsc.color = span_prop(obj, s.span, LV_STYLE_TEXT_COLOR).color;
            dsc.opa = static_cast<lv_opa_t>(span_prop(obj, s.span, LV_STYLE_TEXT_OPA).num);
            if(obj_opa < LV_OPA_MAX) dsc.opa = static_cast<lv_opa_t>(LV_OPA_MIX2(dsc.opa, obj_opa));
            dsc.letter_space = s.letter_space;
            // The breaks are already decided, so the label drawing must not wrap the piece again.
            dsc.flag = LV_TEXT_FLAG_EXPAND;
            uint32_t bytes = s.bytes;
            const bool last_of_line = si + 1 == line.first + line.count;
            // A copy is needed because the snippet is not terminated and dots may follow it. The
            // extra room holds the dots and the terminator, even when no letter is dropped.
            char* text = static_cast<char*>(lv_malloc(bytes + LV_LABEL_DOT_NUM + 1));
            if(!text) continue;
            std::memcpy(text, s.txt, bytes);
            text[bytes] = '\0';
            if(ellipsis && last_of_line) {
                /* Drop letters until the dots fit in the group's width; a line's first letter stays even
                 * where they never fit (LVGL 9.4), so the line is not dots alone. */
                const int32_t dots_w = (lv_font_get_glyph_width(s.font, '.', '.') + s.letter_space) * LV_LABEL_DOT_NUM;
                // Only the line's first snippet keeps a letter; a later one may shrink to dots
                // alone, as other text stands before it.
                const uint32_t keep = si == line.first ? lv_text_encoded_size(text) : 0;
                // In a content width of 100, text of 90 with dots of 12 needs 102, so letters go
                // until the sum is at most 100.
                while(bytes > keep && x0 + s.x + lv_text_get_width(text, bytes, s.font, s.letter_space) + dots_w > content.x2 + 1) {
                    uint32_t b = bytes;
                    // Steps back over a whole encoded letter, so a multi-byte one is never cut in
                    // half.
                    lv_text_encoded_prev(text, &b);
                    bytes = b;
                }
                for(uint32_t i = 0; i < LV_LABEL_DOT_NUM; i++) text[bytes + i] = '.';
                text[bytes + LV_LABEL_DOT_NUM] = '\0';
            }
            dsc.text = text;
            // Marks the text as temporary, since it is freed right after the draw call.
            dsc.text_local = 1;
            // Puts the baselines on one level. On a line with an ascent of 25, a font reaching 16
            // above its baseline starts 9 pixels lower than the line's top.
            const int32_t top = y + line.ascent - (s.font->line_height - s.font->base_line);
            // Measured from the final text, because dropped letters and added dots change the
            // width.
            const lv_area_t a = {x0 + s.x, top, x0 + s.x + lv_text_get_width(text, static_cast<uint32_t>(std::strlen(text)), s.font, s.letter_space) - 1,
                                 top + s.font->line_height - 1};
            lv_draw_label(layer, &dsc, &a);
            lv_free(text);
        }
        y += line_h + line_space;
        /* Clipped, a line that only starts inside the height still shows its top (LVGL 9.4). */
        if(limit_lines && next_hidden) break;
        // By now y is the top of the next line, so clip mode goes on only while that line starts
        // inside the content area.
        if(next_hidden && (ellipsis || y > content.y2)) break;
    }
    l.reset();
}

void refresh_size(lv_obj_t* obj) {
    lv_spangroup_t* g = as_group(obj);
    // Must be set before the size is refreshed; otherwise the next size query would answer from
    // the old cached values.
    g->refresh = 1;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void group_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_spangroup_t* g = as_group(obj);
    // Negative means no line limit.
    g->lines = -1;
    g->indent = 0;
    g->overflow = LV_SPAN_OVERFLOW_CLIP;
    g->spans = nullptr;
    g->span_cnt = 0;
    // Makes the first size query compute the layout instead of returning an unset cache.
    g->refresh = 1;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void free_span(lv_span_t* s) {
    // Static text belongs to the caller and must not be freed here.
    if(!s->static_flag) lv_free(s->txt);
    lv_style_reset(&s->style);
    lv_free(s);
}

void group_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_spangroup_t* g = as_group(obj);
    // The group owns its spans, so span pointers held by callers become invalid with it.
    for(uint32_t i = 0; i < g->span_cnt; i++) free_span(g->spans[i]);
    lv_free(g->spans);
    g->spans = nullptr;
    g->span_cnt = 0;
}

void group_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first, and the object is not touched further unless that
    // returned OK.
    if(lv_obj_event_base(&lv_spangroup_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_spangroup_t* g = as_group(obj);
    if(code == LV_EVENT_DRAW_MAIN) {
        draw_main(e);
    }
    else if(code == LV_EVENT_STYLE_CHANGED || code == LV_EVENT_SIZE_CHANGED) {
        // A new font, spacing or width can move the line breaks, so the cached size is dropped in
        // both cases.
        refresh_size(obj);
    }
    else if(code == LV_EVENT_GET_SELF_SIZE) {
        if(g->refresh) {
            Layout l;
            layout(obj, layout_max_width(obj), &l);
            g->cache_w = l.width;
            g->cache_h = l.height;
            // With a line limit only the shown lines count for the height: a limit of 2 with lines
            // of 20 and a spacing of 5 gives 45. The width stays that of the longest line, hidden
            // ones included.
            if(g->lines >= 0 && static_cast<uint32_t>(g->lines) < l.lines.count) {
                int32_t h = 0;
                const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
                for(int32_t i = 0; i < g->lines; i++) h += l.lines[static_cast<uint32_t>(i)].ascent + l.lines[static_cast<uint32_t>(i)].descent + (i ? line_space : 0);
                g->cache_h = h;
            }
            l.reset();
            g->refresh = 0;
        }
        auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
        // The result only raises the values already in the point and never lowers them.
        p->x = LV_MAX(p->x, g->cache_w);
        p->y = LV_MAX(p->y, g->cache_h);
    }
}

// Frees the old text if the span owned it, and takes over the new one unless it is static. The
// group's size is not refreshed, so callers changing a span directly have to call
// lv_spangroup_refresh afterwards.
void set_text(lv_span_t* span, char* owned_or_static, bool is_static) {
    if(!span->static_flag) lv_free(span->txt);
    span->txt = owned_or_static;
    span->static_flag = is_static;
}

}  // namespace

const lv_obj_class_t lv_spangroup_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = group_constructor,
    .destructor_cb = group_destructor,
    .event_cb = group_event,
    .user_data = nullptr,
    .name = "lv_span",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_spangroup_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_spangroup_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_spangroup_class, parent);
    // Creation only allocates the object; this step runs the constructors, so the group's fields
    // are not set before it.
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_span_t* lv_spangroup_add_span(lv_obj_t* obj) {
    lv_spangroup_t* g = as_group(obj);
    auto* span = static_cast<lv_span_t*>(lv_malloc_zeroed(sizeof(lv_span_t)));
    if(!span) return nullptr;
    // On failure the old array is still valid and stays in place, so only the new span has to be
    // released and the group is unchanged.
    auto** spans = static_cast<lv_span_t**>(lv_realloc(g->spans, (g->span_cnt + 1) * sizeof(lv_span_t*)));
    if(!spans) {
        lv_free(span);
        return nullptr;
    }
    g->spans = spans;
    lv_style_init(&span->style);
    span->txt = nullptr;
    span->static_flag = 0;
    span->spangroup = obj;
    g->spans[g->span_cnt++] = span;
    refresh_size(obj);
    return span;
}

void lv_spangroup_delete_span(lv_obj_t* obj, lv_span_t* span) {
    lv_spangroup_t* g = as_group(obj);
    for(uint32_t i = 0; i < g->span_cnt; i++) {
        if(g->spans[i] != span) continue;
        free_span(span);
        // Closes the gap and keeps the order of the rest: removing index 1 of 4 moves two pointers
        // down. The array keeps its size until the next span is added.
        std::memmove(&g->spans[i], &g->spans[i + 1], (g->span_cnt - i - 1) * sizeof(lv_span_t*));
        g->span_cnt--;
        refresh_size(obj);
        return;
    }
}

void lv_span_set_text(lv_span_t* span, const char* text) {
    if(!text) return;
    // Copied before set_text frees the old text, so a span's current text may be passed in.
    char* copy = lv_strdup(text);
    LV_ASSERT_MALLOC(copy);
    set_text(span, copy, false);
}

void lv_span_set_text_fmt(lv_span_t* span, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring uses up an argument list, and the text is formatted in a second pass, so the first
    // pass needs its own copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // The measured length leaves out the terminator: "%d" with 42 gives 2, so 3 bytes are
    // allocated.
    char* text = static_cast<char*>(lv_malloc(static_cast<size_t>(n < 0 ? 0 : n) + 1));
    LV_ASSERT_MALLOC(text);
    std::vsnprintf(text, static_cast<size_t>(n < 0 ? 0 : n) + 1, fmt, args);
    va_end(args);
    set_text(span, text, false);
}

void lv_span_set_text_static(lv_span_t* span, const char* text) {
    if(!text) return;
    // The text is not copied, so it must stay valid and unchanged for as long as the span uses it.
    // The cast only fits the field's type; the static flag keeps the text from being freed.
    set_text(span, const_cast<char*>(text), true);
}

void lv_spangroup_set_span_text(lv_obj_t* obj, lv_span_t* span, const char* text) {
    lv_span_set_text(span, text);
    lv_spangroup_refresh(obj);
}

void lv_spangroup_set_span_style(lv_obj_t* obj, lv_span_t* span, const lv_style_t* style) {
    lv_style_copy(&span->style, style);
    lv_spangroup_refresh(obj);
}

void lv_spangroup_set_align(lv_obj_t* obj, lv_text_align_t align) {
    // Alignment lives in the object's style and not in the group.
    lv_obj_set_style_text_align(obj, align, LV_PART_MAIN);
}

void lv_spangroup_set_overflow(lv_obj_t* obj, lv_span_overflow_t overflow) {
    lv_spangroup_t* g = as_group(obj);
    // Values past the last mode are ignored. The mode affects drawing but not the line breaks or
    // the size, so a redraw is enough.
    if(g->overflow == overflow || overflow >= LV_SPAN_OVERFLOW_LAST) return;
    g->overflow = overflow;
    lv_obj_invalidate(obj);
}

void lv_spangroup_set_indent(lv_obj_t* obj, int32_t indent) {
    lv_spangroup_t* g = as_group(obj);
    if(g->indent == indent) return;
    g->indent = indent;
    refresh_size(obj);
}

void lv_spangroup_set_max_lines(lv_obj_t* obj, int32_t lines) {
    lv_spangroup_t* g = as_group(obj);
    // A negative value removes the limit.
    g->lines = lines;
    refresh_size(obj);
}

lv_style_t* lv_span_get_style(lv_span_t* span) { return &span->style; }
// The pointer is the span's own storage and is no longer valid once its text is replaced or the
// span is deleted.
const char* lv_span_get_text(lv_span_t* span) { return span->txt; }

lv_span_t* lv_spangroup_get_child(const lv_obj_t* obj, int32_t id) {
    const lv_spangroup_t* g = as_group(obj);
    const int32_t cnt = static_cast<int32_t>(g->span_cnt);
    // Negative ids count from the end: with 3 spans, -1 gives index 2, while -4 becomes -1 and
    // returns null.
    if(id < 0) id += cnt;
    if(id < 0 || id >= cnt) return nullptr;
    return g->spans[id];
}

uint32_t lv_spangroup_get_span_count(const lv_obj_t* obj) { return as_group(obj)->span_cnt; }
lv_text_align_t lv_spangroup_get_align(lv_obj_t* obj) { return lv_obj_get_style_text_align(obj, LV_PART_MAIN); }
lv_span_overflow_t lv_spangroup_get_overflow(lv_obj_t* obj) { return static_cast<lv_span_overflow_t>(as_group(obj)->overflow); }
int32_t lv_spangroup_get_indent(lv_obj_t* obj) { return as_group(obj)->indent; }
int32_t lv_spangroup_get_max_lines(lv_obj_t* obj) { return as_group(obj)->lines; }

int32_t lv_spangroup_get_max_line_height(lv_obj_t* obj) {
    lv_spangroup_t* g = as_group(obj);
    int32_t h = 0;
    for(uint32_t i = 0; i < g->span_cnt; i++) {
        const lv_font_t* f = span_font(obj, g->spans[i]);
        // Each span's own line spacing is included, so this is a line pitch rather than a bare
        // font height. It is 0 without spans.
        h = LV_MAX(h, f->line_height + static_cast<int32_t>(span_prop(obj, g->spans[i], LV_STYLE_TEXT_LINE_SPACE).num));
    }
    return h;
}

uint32_t lv_spangroup_get_expand_width(lv_obj_t* obj, uint32_t max_width) {
    /* All spans on one line, letter by letter; past `max_width` (when not 0) it answers that, as
     * LVGL 9.4 does, only once a letter has reached it, so the last one may overhang. */
    lv_spangroup_t* g = as_group(obj);
    // A percentage indent counts as 0, as in a layout without a width limit.
    int32_t width = LV_COORD_IS_PCT(g->indent) ? 0 : g->indent;
    int32_t letter_space = 0;
    for(uint32_t si = 0; si < g->span_cnt; si++) {
        const lv_span_t* span = g->spans[si];
        const lv_font_t* font = span_font(obj, span);
        letter_space = span_prop(obj, span, LV_STYLE_TEXT_LETTER_SPACE).num;
        const char* txt = span->txt ? span->txt : "";
        uint32_t i = 0;
        while(txt[i] != '\0') {
            // Tested before each letter. With a limit of 50, a letter of 9 at 48 brings the width
            // to 57; if another letter follows the answer is 50, otherwise it is 57 less the
            // letter spacing.
            if(max_width > 0 && width >= static_cast<int32_t>(max_width)) return max_width;
            const uint32_t letter = lv_text_encoded_next(txt, &i);
            // The following letter is read through a copy of the index, as it is only needed for
            // the glyph width and must not be skipped.
            uint32_t j = i;
            const uint32_t next = lv_text_encoded_next(txt, &j);
            width += lv_font_get_glyph_width(font, letter, next) + letter_space;
        }
    }
    // Each letter added its spacing, so one is taken off again at the end, without going below 0.
    return static_cast<uint32_t>(LV_MAX(width - letter_space, 0));
}

// Counts all lines at the given width, whatever the group's line limit. A width of 0 or less gives
// 0, and LV_COORD_MAX breaks only at '\n'.
int32_t lv_spangroup_get_expand_height(lv_obj_t* obj, int32_t width) {
    Layout l;
    layout(obj, width, &l);
    const int32_t h = l.height;
    l.reset();
    return h;
}

void lv_spangroup_refresh(lv_obj_t* obj) { refresh_size(obj); }
