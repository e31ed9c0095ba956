/*
 * Labels. The text is laid out again whenever it, the size or the style changes: the scrolling
 * modes start their offset animations, the dots mode writes "..." over the last letters that fit
 * (keeping what it overwrote to put back), and the size of a content-sized label follows the
 * text.
 */

#include "lv_internal.h"

#include <cstdarg>

namespace {

#define LV_LABEL_DEFAULT_TEXT "Text"
constexpr uint32_t kScrollDelay = 300; /* ms at each end of a back-and-forth scroll */
/* Scrolling text moves this many pixels a second, a pass taking between these times (ms). */
constexpr uint32_t kScrollSpeed = 40;
constexpr uint32_t kScrollTimeMin = 300;
constexpr uint32_t kScrollTimeMax = 10000;

lv_label_t* as_label(lv_obj_t* obj) { return reinterpret_cast<lv_label_t*>(obj); }
const lv_label_t* as_label(const lv_obj_t* obj) { return reinterpret_cast<const lv_label_t*>(obj); }

lv_text_flag_t label_flags(const lv_label_t* label) {
    uint32_t flag = LV_TEXT_FLAG_NONE;
    if(label->recolor) flag |= LV_TEXT_FLAG_RECOLOR;
    if(label->expand) flag |= LV_TEXT_FLAG_EXPAND;
    /* A label as wide as its text, with neither a layout nor a maximal width narrowing it, is as
     * wide as its longest line: its lines end at line breaks only, as in LVGL. Broken again at
     * exactly that width, a line that fills it would lose what follows its last letter, the
     * zero-width end of a colour mark included, to a line of its own. */
    const lv_obj_t* obj = &label->obj;
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout &&
       lv_obj_get_style_max_width(obj, LV_PART_MAIN) == LV_COORD_MAX) {
        flag |= LV_TEXT_FLAG_FIT;
    }
    return static_cast<lv_text_flag_t>(flag);
}

void set_ofs_x_anim(void* obj, int32_t v) {
    as_label(static_cast<lv_obj_t*>(obj))->offset.x = v;
    lv_obj_invalidate(static_cast<lv_obj_t*>(obj));
}

void set_ofs_y_anim(void* obj, int32_t v) {
    as_label(static_cast<lv_obj_t*>(obj))->offset.y = v;
    lv_obj_invalidate(static_cast<lv_obj_t*>(obj));
}

char* dot_tmp(lv_label_t* label) { return label->dot_tmp_alloc ? label->dot.tmp_ptr : label->dot.tmp; }

void dot_tmp_free(lv_label_t* label) {
    if(label->dot_tmp_alloc && label->dot.tmp_ptr) lv_free(label->dot.tmp_ptr);
    label->dot_tmp_alloc = 0;
    label->dot.tmp_ptr = nullptr;
}

/* Keeps the `len` bytes the dots are about to overwrite. */
bool set_dot_tmp(lv_label_t* label, const char* data, uint32_t len) {
    dot_tmp_free(label);
    if(len > sizeof(label->dot.tmp)) {
        label->dot.tmp_ptr = static_cast<char*>(lv_malloc(len + 1));
        if(!label->dot.tmp_ptr) return false;
        std::memcpy(label->dot.tmp_ptr, data, len);
        label->dot.tmp_ptr[len] = '\0';
        label->dot_tmp_alloc = 1;
    }
    else {
        std::memcpy(label->dot.tmp, data, len);
        label->dot_tmp_alloc = 0;
    }
    return true;
}

/* Puts back what the dots overwrote. */
void revert_dots(lv_label_t* label) {
    if(label->long_mode != LV_LABEL_LONG_MODE_DOTS || label->dot_end == LV_LABEL_DOT_END_INV) return;
    const uint32_t byte_i = lv_text_encoded_get_byte_id(label->text, label->dot_end - LV_LABEL_DOT_NUM);
    const char* tmp = dot_tmp(label);
    uint32_t i = 0;
    while(label->text[byte_i + i] != '\0') {
        label->text[byte_i + i] = tmp[i];
        i++;
    }
    label->text[byte_i + i] = tmp[i];
    dot_tmp_free(label);
    label->dot_end = LV_LABEL_DOT_END_INV;
}

/* Writes the dots over the text from letter `letter_id` on (there are at least LV_LABEL_DOT_NUM
 * bytes from there), keeping what they cover for revert_dots(). */
void put_dots(lv_label_t* label, uint32_t letter_id) {
    const size_t txt_len = std::strlen(label->text);
    const uint32_t byte_id_ori = lv_text_encoded_get_byte_id(label->text, letter_id);
    uint32_t byte_id = byte_id_ori;
    uint32_t len = 0;
    for(uint32_t i = 0; i <= LV_LABEL_DOT_NUM; i++) {
        len += lv_text_encoded_size(&label->text[byte_id]);
        lv_text_encoded_next(label->text, &byte_id);
        if(len > LV_LABEL_DOT_NUM || byte_id > txt_len) break;
    }
    if(set_dot_tmp(label, &label->text[byte_id_ori], len)) {
        for(uint32_t i = 0; i < LV_LABEL_DOT_NUM; i++) label->text[byte_id_ori + i] = '.';
        label->text[byte_id_ori + LV_LABEL_DOT_NUM] = '\0';
        label->dot_end = letter_id + LV_LABEL_DOT_NUM;
    }
}

/* The letter at `pos` (relative to the object). */
uint32_t letter_on(lv_obj_t* obj, const lv_point_t* pos_in) {
    lv_label_t* label = as_label(obj);
    const lv_point_t pos = {pos_in->x - lv_obj_get_style_pad_left(obj, LV_PART_MAIN),
                            pos_in->y - lv_obj_get_style_pad_top(obj, LV_PART_MAIN)};
    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    const char* txt = label->text;
    const int32_t max_w = lv_area_get_width(&txt_coords);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    const int32_t letter_height = lv_font_get_line_height(font);
    lv_text_flag_t flag = label_flags(label);
    const int32_t max_h = lv_area_get_height(&txt_coords);

    uint32_t line_start = 0;
    uint32_t new_line_start = 0;
    int32_t y = 0;
    while(txt[line_start] != '\0') {
        /* The last line the dots go on is filled letter by letter, not word by word. */
        lv_text_flag_t line_flag = flag;
        if(label->long_mode == LV_LABEL_LONG_MODE_DOTS && y + 2 * letter_height + line_space > max_h) {
            line_flag = static_cast<lv_text_flag_t>(line_flag | LV_TEXT_FLAG_BREAK_ALL);
        }
        flag = line_flag;
        new_line_start += lv_text_get_next_line(&txt[line_start], LV_TEXT_LEN_MAX, font, letter_space, max_w, nullptr, line_flag);
        if(pos.y <= y + letter_height) {
            /* The last line includes the terminator. */
            uint32_t tmp = new_line_start;
            const uint32_t letter = lv_text_encoded_prev(txt, &tmp);
            if(letter != '\n' && txt[new_line_start] == '\0') new_line_start++;
            break;
        }
        y += letter_height + line_space;
        line_start = new_line_start;
    }

    const char* line = txt + line_start;
    const uint32_t line_len = new_line_start - line_start;
    int32_t x = 0;
    const lv_text_align_t align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    if(align == LV_TEXT_ALIGN_CENTER) {
        x += max_w / 2 - lv_text_get_width_with_flags(line, line_len, font, letter_space, flag) / 2;
    }
    else if(align == LV_TEXT_ALIGN_RIGHT) {
        x += max_w - lv_text_get_width_with_flags(line, line_len, font, letter_space, flag);
    }

    lv_text_cmd_state_t cmd_state = LV_TEXT_CMD_STATE_WAIT;
    uint32_t i = 0;
    uint32_t i_act = 0;
    if(new_line_start > 0) {
        while(i + line_start < new_line_start) {
            uint32_t letter;
            uint32_t letter_next;
            lv_text_encoded_letter_next_2(line, &letter, &letter_next, &i);
            /* The command test looks at the byte after the letter, as LVGL's does. */
            if((flag & LV_TEXT_FLAG_RECOLOR) && lv_text_is_cmd(&cmd_state, static_cast<uint8_t>(line[i]))) continue;
            const int32_t gw = lv_font_get_glyph_width(font, letter, letter_next);
            if(pos.x < x + gw || i + line_start == new_line_start || txt[i_act + line_start] == '\0') {
                i = i_act;
                break;
            }
            x += gw + letter_space;
            i_act = i;
        }
    }
    return lv_text_encoded_get_char_id(line, i) + lv_text_encoded_get_char_id(txt, line_start);
}

/* Starts (or keeps going) the offset animation of a scrolling mode. `duration` is in ms or a
 * speed code of lv_anim_speed_clamped(), which lv_anim_start() turns into the time. The time the
 * old animation had played is kept (a pause at either end included): from the new animation's
 * first step on, the text stands where that time puts it. */
void start_scroll(lv_obj_t* obj, lv_anim_t* a, lv_anim_exec_xcb_t exec, int32_t end, uint32_t duration, bool circular) {
    lv_anim_set_values(a, 0, end);
    lv_anim_set_exec_cb(a, exec);
    lv_anim_t* cur = lv_anim_get(obj, exec);
    const int32_t act_time = cur ? cur->act_time : 0;
    const bool reverse = cur && cur->reverse_play_in_progress;
    /* The old animation goes now: one waiting out a pause would otherwise still be due to run
     * when the new one's pause ends. */
    if(cur) lv_anim_delete(obj, exec);
    if(circular) {
        lv_anim_set_duration(a, duration);
        if(static_cast<uint32_t>(act_time) < static_cast<uint32_t>(a->duration)) {
            a->act_time = act_time;
            a->early_apply = 0;
        }
    }
    else {
        /* Past the new pass the scroll starts over. */
        const uint32_t pass = (duration & 0x80000000u) == 0
                                  ? duration
                                  : LV_CLAMP(kScrollTimeMin, lv_anim_speed_to_time(kScrollSpeed, 0, end), kScrollTimeMax);
        if(act_time < static_cast<int32_t>(pass)) {
            a->act_time = act_time;
            a->early_apply = 0;
            if(reverse) {
                a->reverse_play_in_progress = 1;
                const int32_t tmp = a->start_value;
                a->start_value = a->end_value;
                a->end_value = tmp;
            }
        }
        lv_anim_set_duration(a, duration);
        lv_anim_set_reverse_duration(a, static_cast<uint32_t>(a->duration));
    }
    lv_anim_start(a);
}

void refr_text(lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    if(label->text == nullptr) return;
    label->invalid_size_cache = 1;

    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    const int32_t max_w = lv_area_get_width(&txt_coords);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    const lv_text_flag_t flag = label_flags(label);
    lv_point_t size;
    lv_text_get_size(&size, label->text, font, letter_space, line_space, max_w, flag);

    lv_obj_refresh_self_size(obj);

    if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL || label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        const bool circular = label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR;
        /* The style's duration is the time of one pass; without it, a steady speed. */
        uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
        if(duration == 0) duration = lv_anim_speed_clamped(kScrollSpeed, kScrollTimeMin, kScrollTimeMax);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        if(!circular) {
            lv_anim_set_reverse_delay(&a, kScrollDelay);
            lv_anim_set_repeat_delay(&a, kScrollDelay);
        }
        bool hor_anim = false;
        if(size.x > lv_area_get_width(&txt_coords)) {
            const int32_t end = circular ? -size.x - lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT
                                         : lv_area_get_width(&txt_coords) - size.x;
            start_scroll(obj, &a, set_ofs_x_anim, end, duration, circular);
            hor_anim = true;
        }
        else {
            lv_anim_delete(obj, set_ofs_x_anim);
            label->offset.x = 0;
        }
        /* A single line does not scroll up and down, however low the label (LVGL 9.4). */
        if(size.y > lv_area_get_height(&txt_coords) && size.y > lv_font_get_line_height(font) && !hor_anim) {
            const int32_t end = circular ? -size.y - lv_font_get_line_height(font)
                                         : lv_area_get_height(&txt_coords) - size.y - lv_font_get_line_height(font);
            start_scroll(obj, &a, set_ofs_y_anim, end, duration, circular);
        }
        else {
            lv_anim_delete(obj, set_ofs_y_anim);
            label->offset.y = 0;
        }
    }
    else if(label->long_mode == LV_LABEL_LONG_MODE_DOTS) {
        if(size.y <= lv_area_get_height(&txt_coords) || size.y <= lv_font_get_line_height(font) ||
           lv_text_get_encoded_length(label->text) <= LV_LABEL_DOT_NUM) {
            label->dot_end = LV_LABEL_DOT_END_INV;
        }
        else {
            /* The dots go after the last letter that leaves room for them on the last whole line. */
            lv_point_t p;
            p.x = lv_area_get_width(&txt_coords) - (lv_font_get_glyph_width(font, '.', '.') + letter_space) * LV_LABEL_DOT_NUM;
            p.y = lv_area_get_height(&txt_coords);
            const int32_t line_h = lv_font_get_line_height(font);
            const int32_t y_overed = p.y % (line_h + line_space);
            if(y_overed >= line_h) {
                p.y -= y_overed;
                p.y += line_h;
            }
            else {
                p.y -= y_overed;
                p.y -= line_space;
            }
            uint32_t letter_id = letter_on(obj, &p);

            const size_t txt_len = std::strlen(label->text);
            uint32_t byte_id = lv_text_encoded_get_byte_id(label->text, letter_id);
            while(byte_id + LV_LABEL_DOT_NUM > txt_len) {
                lv_text_encoded_prev(label->text, &byte_id);
                letter_id--;
            }
            put_dots(label, letter_id);
        }
    }
    lv_obj_invalidate(obj);
}

/* A new text shows from its start until the scroll's next step puts it where the kept time
 * says, as in LVGL 9.4. */
void refr_new_text(lv_obj_t* obj) {
    as_label(obj)->offset = {0, 0};
    refr_text(obj);
}

void draw_main(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_label_t* label = as_label(obj);
    lv_layer_t* layer = lv_event_get_layer(e);

    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    const lv_text_flag_t flag = label_flags(label);

    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.text = label->text;
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    dsc.flag = flag;
    dsc.base.layer = layer;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;

    /* Scrolling text starts at the left: centring a text wider than the label means nothing. */
    const bool scrolling =
        label->long_mode == LV_LABEL_LONG_MODE_SCROLL || label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR;
    if(scrolling && (dsc.align == LV_TEXT_ALIGN_CENTER || dsc.align == LV_TEXT_ALIGN_RIGHT)) {
        lv_point_t size;
        lv_text_get_size(&size, label->text, dsc.font, dsc.letter_space, dsc.line_space, LV_COORD_MAX, flag);
        if(size.x > lv_area_get_width(&txt_coords)) dsc.align = LV_TEXT_ALIGN_LEFT;
    }

    lv_area_t txt_clip;
    if(!lv_area_intersect(&txt_clip, &txt_coords, &layer->_clip_area)) return;

    if(label->long_mode == LV_LABEL_LONG_MODE_WRAP) {
        const int32_t s = lv_obj_get_scroll_top(obj);
        lv_area_move(&txt_coords, 0, -s);
        txt_coords.y2 = obj->coords.y2;
    }
    /* Letters stay inside the content area: wholly when the text runs on past the width (clipped
     * or scrolling); only above and below when its lines are broken to the width (wrapped or
     * shortened with dots), where a glyph wider than its advance may still reach the padding. */
    const lv_area_t clip_ori = layer->_clip_area;
    if(scrolling || label->long_mode == LV_LABEL_LONG_MODE_CLIP) {
        layer->_clip_area = txt_clip;
    }
    else {
        layer->_clip_area.y1 = txt_clip.y1;
        layer->_clip_area.y2 = txt_clip.y2;
    }
    lv_draw_label(layer, &dsc, &txt_coords);
    layer->_clip_area = clip_ori;

    if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        layer->_clip_area = txt_clip;
        lv_point_t size;
        lv_text_get_size(&size, label->text, dsc.font, dsc.letter_space, dsc.line_space, LV_COORD_MAX, flag);
        /* The text again after (or below) itself: the circle closes. */
        if(size.x > lv_area_get_width(&txt_coords)) {
            dsc.ofs_x = label->offset.x + size.x + lv_font_get_glyph_width(dsc.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
            dsc.ofs_y = label->offset.y;
            lv_draw_label(layer, &dsc, &txt_coords);
        }
        if(size.y > lv_area_get_height(&txt_coords)) {
            dsc.ofs_x = label->offset.x;
            dsc.ofs_y = label->offset.y + size.y + lv_font_get_line_height(dsc.font);
            lv_draw_label(layer, &dsc, &txt_coords);
        }
        layer->_clip_area = clip_ori;
    }
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    label->text = nullptr;
    label->recolor = 0;
    label->static_txt = 0;
    label->dot_end = LV_LABEL_DOT_END_INV;
    label->long_mode = LV_LABEL_LONG_MODE_WRAP;
    label->offset = {0, 0};
    label->invalid_size_cache = 1;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_long_mode(obj, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_text(obj, LV_LABEL_DEFAULT_TEXT);
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    dot_tmp_free(label);
    if(!label->static_txt) lv_free(label->text);
    label->text = nullptr;
}

void label_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_label_t* label = as_label(obj);
    if(code == LV_EVENT_STYLE_CHANGED || code == LV_EVENT_SIZE_CHANGED) {
        revert_dots(label);
        refr_text(obj);
    }
    else if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        /* Letters may reach outside their advance (italics): a margin of a quarter line. */
        const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        lv_event_set_ext_draw_size(e, lv_font_get_line_height(font) / 4);
    }
    else if(code == LV_EVENT_GET_SELF_SIZE) {
        if(label->invalid_size_cache) {
            const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
            const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
            const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
            /* A content-wide label wraps at its maximal width (a percentage is not resolved here). */
            int32_t w;
            if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) {
                w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
            }
            else {
                w = lv_obj_get_content_width(obj);
            }
            /* A label sized by its text takes the whole text's size, never the shortened one's:
             * the dots are only put back once the size is known. */
            const uint32_t dot_end = label->dot_end;
            revert_dots(label);
            lv_text_get_size(&label->size_cache, label->text, font, letter_space, line_space, w, label_flags(label));
            if(dot_end != LV_LABEL_DOT_END_INV) put_dots(label, dot_end - LV_LABEL_DOT_NUM);
            label->invalid_size_cache = 0;
        }
        auto* self_size = static_cast<lv_point_t*>(lv_event_get_param(e));
        self_size->x = LV_MAX(self_size->x, label->size_cache.x);
        self_size->y = LV_MAX(self_size->y, label->size_cache.y);
    }
    else if(code == LV_EVENT_DRAW_MAIN) {
        draw_main(e);
    }
}

}  // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "lv_label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    LV_ASSERT_NULL(obj);
    lv_label_t* label = as_label(obj);
    lv_obj_invalidate(obj);
    if(text == nullptr) text = label->text;
    if(text == nullptr) return;
    const size_t len = std::strlen(text) + 1;
    if(label->text == text && !label->static_txt) {
        /* Its own text, perhaps changed in place: keep it, sized to fit. */
        char* p = static_cast<char*>(lv_realloc(label->text, len));
        LV_ASSERT_MALLOC(p);
        label->text = p;
    }
    else {
        char* p = static_cast<char*>(lv_malloc(len));
        LV_ASSERT_MALLOC(p);
        std::memcpy(p, text, len);
        if(label->text && !label->static_txt) lv_free(label->text);
        label->text = p;
    }
    label->static_txt = 0;
    refr_new_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    LV_ASSERT_NULL(fmt);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    char* text = static_cast<char*>(lv_malloc(static_cast<size_t>(n < 0 ? 0 : n) + 1));
    LV_ASSERT_MALLOC(text);
    std::vsnprintf(text, static_cast<size_t>(n < 0 ? 0 : n) + 1, fmt, args);
    va_end(args);
    lv_label_t* label = as_label(obj);
    lv_obj_invalidate(obj);
    if(label->text && !label->static_txt) lv_free(label->text);
    label->text = text;
    label->static_txt = 0;
    refr_new_text(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(!label->static_txt && label->text) lv_free(label->text);
    if(text) {
        label->static_txt = 1;
        label->text = const_cast<char*>(text);
    }
    refr_new_text(obj);
}

char* lv_label_get_text(const lv_obj_t* obj) { return as_label(obj)->text; }

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = as_label(obj);
    lv_anim_delete(obj, set_ofs_x_anim);
    lv_anim_delete(obj, set_ofs_y_anim);
    label->offset = {0, 0};
    label->expand = long_mode == LV_LABEL_LONG_MODE_SCROLL || long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR ||
                    long_mode == LV_LABEL_LONG_MODE_CLIP;
    revert_dots(label);
    label->long_mode = long_mode;
    refr_text(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) { return as_label(obj)->long_mode; }

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    lv_label_t* label = as_label(obj);
    if(label->recolor == en) return;
    label->recolor = en;
    refr_text(obj);
}

bool lv_label_get_recolor(const lv_obj_t* obj) { return as_label(obj)->recolor; }
