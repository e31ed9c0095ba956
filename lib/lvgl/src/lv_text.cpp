/*
 * Text measurement and line breaking. A line takes whole words while they fit; a word ends after
 * a break character (LV_TXT_BREAK_CHARS) or before a line end, and a first word wider than the
 * line is cut where it stops fitting. Widths count letter spacing after every visible letter, and
 * recolour commands take no room.
 */

#include "lv_internal.h"

namespace {

constexpr uint32_t kNoBreak = UINT32_MAX;

bool is_break_char(uint32_t letter) {
    for(const char* p = LV_TXT_BREAK_CHARS; *p; p++) {
        if(letter == static_cast<uint32_t>(static_cast<uint8_t>(*p))) return true;
    }
    return false;
}

/*
 * The bytes of the next word of `txt` (its break character included unless it ends the line),
 * and its width in *word_w when it fits in max_width. A word that does not fit gives 0 and width
 * 0, unless `force` (the line's first word), which cuts it where it stops fitting.
 */
uint32_t next_word(const char* txt, const lv_font_t* font, int32_t letter_space, int32_t max_width, lv_text_flag_t flag,
                   uint32_t* word_w, lv_text_cmd_state_t* cmd_state, bool force) {
    if(txt == nullptr || txt[0] == '\0') return 0;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;

    uint32_t i = 0;
    uint32_t i_next = 0;
    uint32_t i_next_next = 0;
    uint32_t letter_next = 0;
    int32_t cur_w = 0;
    uint32_t word_len = 0;
    uint32_t break_index = kNoBreak;

    uint32_t letter = lv_text_encoded_next(txt, &i_next);
    i_next_next = i_next;
    while(txt[i] != '\0') {
        letter_next = lv_text_encoded_next(txt, &i_next_next);
        word_len++;

        if((flag & LV_TEXT_FLAG_RECOLOR) && lv_text_is_cmd(cmd_state, letter)) {
            i = i_next;
            i_next = i_next_next;
            letter = letter_next;
            continue;
        }

        const int32_t letter_w = lv_font_get_glyph_width(font, letter, letter_next);
        cur_w += letter_w;
        if(letter_w > 0) cur_w += letter_space;

        if(break_index == kNoBreak && cur_w - letter_space > max_width) break_index = i;

        if(letter == '\n' || letter == '\r' || is_break_char(letter)) {
            /* A break character that starts the word is the word. */
            if(i == 0 && break_index == kNoBreak && word_w) *word_w = static_cast<uint32_t>(cur_w);
            word_len--;
            break;
        }
        if(word_w && break_index == kNoBreak) *word_w = static_cast<uint32_t>(cur_w);
        if(flag & LV_TEXT_FLAG_BREAK_ALL) {
            /* Every letter is a word. */
            if(break_index == kNoBreak) return i_next;
            break;
        }

        i = i_next;
        i_next = i_next_next;
        letter = letter_next;
    }

    if(break_index == kNoBreak) {
        if(word_len == 0 || (letter == '\r' && letter_next == '\n')) i = i_next;
        return i;
    }
    if(force) return break_index;
    if(word_w) *word_w = 0;
    return 0;
}

}  // namespace

bool lv_text_is_marker(uint32_t letter) {
    if(letter < 32) return true;
    return letter == 0x200C || letter == 0x200D || letter == 0x200E || letter == 0x200F || letter == 0x202A ||
           letter == 0x202C || letter == 0x202D || letter == 0x202E || letter == 0x2066 || letter == 0x2067 ||
           letter == 0x2068 || letter == 0x2069;
}

bool lv_text_is_cmd(lv_text_cmd_state_t* state, uint32_t c) {
    bool ret = false;
    if(c == static_cast<uint32_t>(LV_TXT_COLOR_CMD[0])) {
        /* A mark opens a command or closes one; inside the colour it is part of the colour (so
         * "##" is no escaped mark). */
        if(*state == LV_TEXT_CMD_STATE_WAIT) {
            *state = LV_TEXT_CMD_STATE_PAR;
            ret = true;
        }
        else if(*state == LV_TEXT_CMD_STATE_IN) {
            *state = LV_TEXT_CMD_STATE_WAIT;
            ret = true;
        }
    }
    /* The colour runs up to the first space. */
    if(*state == LV_TEXT_CMD_STATE_PAR) {
        if(c == ' ') *state = LV_TEXT_CMD_STATE_IN;
        ret = true;
    }
    return ret;
}

uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag) {
    if(used_width) *used_width = -1;
    if(txt == nullptr || txt[0] == '\0' || font == nullptr) return 0;

    if((flag & LV_TEXT_FLAG_EXPAND) || (flag & LV_TEXT_FLAG_FIT)) {
        uint32_t i = 0;
        while(i < len && txt[i] != '\n' && txt[i] != '\r' && txt[i] != '\0') i++;
        if(i < len && txt[i] != '\0') i++;
        return i;
    }

    int32_t line_w = 0;
    lv_text_cmd_state_t cmd_state = LV_TEXT_CMD_STATE_WAIT;
    uint32_t i = 0;
    while(i < len && txt[i] != '\0' && max_width > 0) {
        uint32_t word_w = 0;
        const uint32_t advance = next_word(&txt[i], font, letter_space, max_width, flag, &word_w, &cmd_state, i == 0);
        max_width -= static_cast<int32_t>(word_w);
        line_w += static_cast<int32_t>(word_w);
        if(advance == 0) break;
        i += advance;
        if(txt[0] == '\n' || txt[0] == '\r') break;
        if(txt[i] == '\n' || txt[i] == '\r') {
            /* The line end belongs to the line. */
            i++;
            break;
        }
    }
    /* At least one letter per line, or the text would never end. */
    if(i == 0) {
        const uint32_t letter = lv_text_encoded_next(txt, &i);
        line_w = lv_font_get_glyph_width(font, letter, '\0');
    }
    if(used_width) *used_width = line_w;
    return i;
}

int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                                     lv_text_flag_t flags) {
    if(txt == nullptr || font == nullptr || txt[0] == '\0') return 0;
    uint32_t i = 0;
    int32_t width = 0;
    lv_text_cmd_state_t cmd_state = LV_TEXT_CMD_STATE_WAIT;
    while(i < length) {
        uint32_t letter;
        uint32_t letter_next;
        lv_text_encoded_letter_next_2(txt, &letter, &letter_next, &i);
        if(letter == 0) break;
        if((flags & LV_TEXT_FLAG_RECOLOR) && lv_text_is_cmd(&cmd_state, letter)) continue;
        const int32_t w = lv_font_get_glyph_width(font, letter, letter_next);
        if(w > 0) width += w + letter_space;
    }
    /* No spacing after the last letter (centred text would lean left). */
    if(width > 0) width -= letter_space;
    return width;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    return lv_text_get_width_with_flags(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if(text == nullptr || font == nullptr) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;

    const int32_t letter_height = lv_font_get_line_height(font);
    uint32_t line_start = 0;
    uint32_t new_line_start = 0;
    while(text[line_start] != '\0') {
        new_line_start += lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, letter_space, max_width,
                                                nullptr, flag);
        if(static_cast<int64_t>(size_res->y) + letter_height + line_space > INT32_MAX) {
            LV_LOG_WARN("text too tall");
            return;
        }
        size_res->y += letter_height + line_space;
        const int32_t w = lv_text_get_width_with_flags(&text[line_start], new_line_start - line_start, font,
                                                       letter_space, flag);
        size_res->x = LV_MAX(w, size_res->x);
        line_start = new_line_start;
    }
    /* A line end at the very end opens one more (empty) line. */
    if(line_start != 0 && (text[line_start - 1] == '\n' || text[line_start - 1] == '\r')) {
        size_res->y += letter_height + line_space;
    }
    if(size_res->y == 0) size_res->y = letter_height;
    else size_res->y -= line_space;
}

/* UTF-8. A broken sequence gives its first byte as a letter of its own, so walking always
 * advances. */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    uint32_t local = 0;
    if(i == nullptr) i = &local;
    const auto* s = reinterpret_cast<const uint8_t*>(txt);
    uint32_t c = s[*i];
    if(c == 0) return 0;
    const auto cont = [&](uint32_t k) { return (s[*i + k] & 0xC0) == 0x80; };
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

uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i) {
    if(*i == 0) return 0;
    /* Back over at most three continuation bytes to a lead byte. */
    uint32_t start = *i - 1;
    for(int k = 0; k < 3 && start > 0 && (static_cast<uint8_t>(txt[start]) & 0xC0) == 0x80; k++) start--;
    uint32_t j = start;
    const uint32_t letter = lv_text_encoded_next(txt, &j);
    if(j != *i) {
        /* Not one sequence ending at *i: the byte before is a letter of its own. */
        start = *i - 1;
        j = start;
        const uint32_t single = lv_text_encoded_next(txt, &j);
        *i = start;
        return single;
    }
    *i = start;
    return letter;
}

uint8_t lv_text_encoded_size(const char* txt) {
    uint32_t i = 0;
    if(txt[0] == '\0') return 1;
    lv_text_encoded_next(txt, &i);
    return static_cast<uint8_t>(i);
}

uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id) {
    uint32_t byte_cnt = 0;
    for(uint32_t i = 0; i < letter_id; i++) {
        if(txt[byte_cnt] == '\0') break;
        lv_text_encoded_next(txt, &byte_cnt);
    }
    return byte_cnt;
}

uint32_t lv_text_encoded_get_char_id(const char* txt, uint32_t byte_id) {
    uint32_t i = 0;
    uint32_t char_cnt = 0;
    while(i < byte_id) {
        if(txt[i] == '\0') break;
        lv_text_encoded_next(txt, &i);
        char_cnt++;
    }
    return char_cnt;
}

uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t len = 0;
    uint32_t i = 0;
    while(txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        len++;
    }
    return len;
}

void lv_text_encoded_letter_next_2(const char* txt, uint32_t* letter, uint32_t* letter_next, uint32_t* i) {
    *letter = lv_text_encoded_next(txt, i);
    uint32_t j = *i;
    *letter_next = *letter != 0 ? lv_text_encoded_next(txt, &j) : 0;
}
