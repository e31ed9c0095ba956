// Labels: text in the object's text style, with long modes and scrolling.

#include "lv_label.h"

#include "lv_draw_sw.h"
#include "lv_text_private.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int32_t kDefaultScrollSpeed = 40; /* px per second when anim_duration is 0 */
const char* const kDots = "...";

lv_label_t* as_label(const lv_obj_t* obj) { return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj)); }

lv_text_flag_t text_flags(const lv_label_t* l, bool expand) {
    int f = l->recolor ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE;
    if(expand) f |= LV_TEXT_FLAG_EXPAND;
    return static_cast<lv_text_flag_t>(f);
}

bool scrolls(const lv_label_t* l) {
    return l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
}

void init_dsc(lv_obj_t* obj, lv_draw_label_dsc_t* dsc) {
    lv_label_t* l = as_label(obj);
    lv_draw_label_dsc_init(dsc);
    dsc->text = l->text;
    dsc->font = lv_text_font_or_default(lv_obj_get_style_text_font(obj, LV_PART_MAIN));
    dsc->color = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    dsc->opa = lv_obj_get_style_text_opa(obj, LV_PART_MAIN);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    dsc->align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    dsc->flag = text_flags(l, scrolls(l));
}

/* The gap between the end of the text and its next round in circular scrolling. */
int32_t circular_gap(const lv_font_t* font) { return 3 * lv_font_get_glyph_width(font, ' ', 0); }

void offset_exec(void* var, int32_t v) {
    lv_label_t* l = static_cast<lv_label_t*>(var);
    if(l->offset == v) return;
    l->offset = v;
    lv_obj_invalidate(&l->obj);
}

/* Starts, restarts or stops the scrolling after anything that changes the text or the room. */
void refresh_scroll(lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    lv_draw_label_dsc_t dsc;
    init_dsc(obj, &dsc);
    int32_t room = lv_obj_get_content_width(obj);
    int32_t text_w = scrolls(l) && l->text ? lv_text_get_width_flag(l->text, UINT32_MAX, dsc.font, dsc.letter_space, dsc.flag) : 0;
    int32_t len = 0;
    if(scrolls(l) && text_w > room) {
        len = l->long_mode == LV_LABEL_LONG_SCROLL ? text_w - room : text_w + circular_gap(dsc.font);
    }
    if(len == l->scroll_len && (len == 0 || lv_anim_get(l, offset_exec))) return;
    l->scroll_len = len;
    lv_anim_delete(l, offset_exec);
    offset_exec(l, 0);
    if(len == 0) return;
    uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(duration == 0) duration = static_cast<uint32_t>(len * 1000 / kDefaultScrollSpeed);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, l);
    lv_anim_set_exec_cb(&a, offset_exec);
    lv_anim_set_values(&a, 0, -len);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    if(l->long_mode == LV_LABEL_LONG_SCROLL) lv_anim_set_playback_duration(&a, duration);
    lv_anim_start(&a);
}

/* The text of a dotted label: what fits, its last line ended by "...". NULL when all fits. */
char* dotted_text(const lv_draw_label_dsc_t* dsc, int32_t w, int32_t h) {
    const lv_font_t* font = dsc->font;
    int32_t line_step = font->line_height + dsc->line_space;
    int32_t max_lines = std::max<int32_t>(1, (h + dsc->line_space) / line_step);
    const char* t = dsc->text;
    uint32_t ofs = 0;
    for(int32_t line = 0; line < max_lines - 1 && t[ofs]; line++) ofs += lv_text_next_line(t + ofs, font, dsc->letter_space, w, dsc->flag);
    uint32_t last = lv_text_next_line(t + ofs, font, dsc->letter_space, w, dsc->flag);
    if(!t[ofs] || !t[ofs + last]) return nullptr;
    /* Letters come off the end of the last line until the dots fit after it. */
    int32_t dots_w = lv_text_get_width(kDots, 3, font, dsc->letter_space) + dsc->letter_space;
    uint32_t keep = last;
    while(keep > 0) {
        if(t[ofs + keep - 1] != '\n' && lv_text_get_width_flag(t + ofs, keep, font, dsc->letter_space, dsc->flag) + dots_w <= w) break;
        keep--;
        while(keep > 0 && (static_cast<uint8_t>(t[ofs + keep]) & 0xC0) == 0x80) keep--;
    }
    uint32_t n = ofs + keep;
    auto* out = static_cast<char*>(lv_malloc(n + 4));
    std::memcpy(out, t, n);
    std::memcpy(out + n, kDots, 4);
    return out;
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* l = as_label(obj);
    if(!l->text) return;
    lv_draw_label_dsc_t dsc;
    init_dsc(obj, &dsc);
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    lv_layer_t clipped = *layer;
    if(!lv_area_intersect(&clipped._clip_area, &layer->_clip_area, &area)) return;
    char* dotted = nullptr;
    if(l->long_mode == LV_LABEL_LONG_DOT) {
        dotted = dotted_text(&dsc, lv_area_get_width(&area), lv_area_get_height(&area));
        if(dotted) dsc.text = dotted;
    }
    if(scrolls(l) && l->scroll_len > 0) {
        /* A scrolling line is placed from the left; alignment is for text that fits. */
        dsc.align = LV_TEXT_ALIGN_LEFT;
        dsc.ofs_x = l->offset;
    }
    lv_draw_label(&clipped, &dsc, &area);
    if(l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR && l->scroll_len > 0) {
        dsc.ofs_x = l->offset + l->scroll_len; /* the next round follows after the gap */
        lv_draw_label(&clipped, &dsc, &area);
    }
    lv_free(dotted);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_label_t* l = as_label(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_draw_label_dsc_t dsc;
            init_dsc(obj, &dsc);
            /* A content-wide label takes its lines as they are; a fixed one wraps at its width. */
            bool content_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout;
            int32_t max_w = content_w || scrolls(l) ? LV_COORD_MAX : lv_obj_get_content_width(obj);
            lv_point_t size;
            lv_text_get_size(&size, l->text ? l->text : "", dsc.font, dsc.letter_space, dsc.line_space, max_w, dsc.flag);
            lv_point_t* p = lv_event_get_self_size_info(e);
            if(size.x > p->x) p->x = size.x;
            if(size.y > p->y) p->y = size.y;
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_main(obj, static_cast<lv_layer_t*>(lv_event_get_param(e))); break;
        case LV_EVENT_SIZE_CHANGED: refresh_scroll(obj); break;
        case LV_EVENT_STYLE_CHANGED:
            l->scroll_len = -1; /* the font or the duration may have changed: start over */
            refresh_scroll(obj);
            break;
        default: break;
    }
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    l->long_mode = LV_LABEL_LONG_WRAP;
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    lv_anim_delete(l, offset_exec);
    if(!l->static_txt) lv_free(l->text);
    l->text = nullptr;
}

void text_changed(lv_obj_t* obj) {
    lv_obj_refresh_self_size(obj);
    refresh_scroll(obj);
    lv_obj_invalidate(obj);
}

}  // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* l = as_label(obj);
    if(text) {
        /* The new text may be the old one or a part of it: copy before freeing. */
        size_t n = std::strlen(text) + 1;
        auto* copy = static_cast<char*>(lv_malloc(n));
        std::memcpy(copy, text, n);
        if(!l->static_txt) lv_free(l->text);
        l->text = copy;
        l->static_txt = 0;
    }
    text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    auto* buf = static_cast<char*>(lv_malloc(n > 0 ? n + 1 : 1));
    std::vsnprintf(buf, n > 0 ? n + 1 : 1, fmt, ap2);
    va_end(ap2);
    lv_label_t* l = as_label(obj);
    if(!l->static_txt) lv_free(l->text);
    l->text = buf;
    l->static_txt = 0;
    text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* l = as_label(obj);
    if(!l->static_txt) lv_free(l->text);
    l->text = const_cast<char*>(text);
    l->static_txt = 1;
    text_changed(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) { return as_label(obj)->text; }

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    as_label(obj)->long_mode = static_cast<uint8_t>(long_mode);
    text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return static_cast<lv_label_long_mode_t>(as_label(obj)->long_mode);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    as_label(obj)->recolor = en ? 1 : 0;
    text_changed(obj);
}
