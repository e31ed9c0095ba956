#pragma once

/*
 * Span groups: one text made of spans, each with a style of its own (font, colour, opacity,
 * letter spacing) over the group's styles, laid out in lines like a label. A content-sized group
 * fits its text. Same thread and lock rules as every object.
 */

#include "lv_obj.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_SPAN_OVERFLOW_CLIP,
    LV_SPAN_OVERFLOW_ELLIPSIS,
    LV_SPAN_OVERFLOW_LAST,
} lv_span_overflow_t;

struct lv_span_t {
    char* txt;
    lv_obj_t* spangroup;
    lv_style_t style;
    uint32_t static_flag : 1;
    lv_point_t trailing_pos;
    int32_t trailing_height;
};

extern const lv_obj_class_t lv_spangroup_class;

lv_obj_t* lv_spangroup_create(lv_obj_t* parent);
/* A new empty span at the end; it lives until deleted or until the group is. */
lv_span_t* lv_spangroup_add_span(lv_obj_t* obj);
void lv_spangroup_delete_span(lv_obj_t* obj, lv_span_t* span);
/* Copies the text. Call lv_spangroup_refresh() after changing spans this way. */
void lv_span_set_text(lv_span_t* span, const char* text);
void lv_span_set_text_fmt(lv_span_t* span, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Shows `text` without copying it. */
void lv_span_set_text_static(lv_span_t* span, const char* text);
/* Sets the text and refreshes the group. */
void lv_spangroup_set_span_text(lv_obj_t* obj, lv_span_t* span, const char* text);
/* Copies the style's properties into the span's style and refreshes the group. */
void lv_spangroup_set_span_style(lv_obj_t* obj, lv_span_t* span, const lv_style_t* style);
void lv_spangroup_set_align(lv_obj_t* obj, lv_text_align_t align);
void lv_spangroup_set_overflow(lv_obj_t* obj, lv_span_overflow_t overflow);
/* The first line's indent in pixels (or LV_PCT of the width). */
void lv_spangroup_set_indent(lv_obj_t* obj, int32_t indent);
/* At most this many lines (negative: no limit). */
void lv_spangroup_set_max_lines(lv_obj_t* obj, int32_t lines);
/* The span's own style: change it, then call lv_spangroup_refresh(). */
lv_style_t* lv_span_get_style(lv_span_t* span);
const char* lv_span_get_text(lv_span_t* span);
/* The span at `id` (negative: from the end), or NULL. */
lv_span_t* lv_spangroup_get_child(const lv_obj_t* obj, int32_t id);
uint32_t lv_spangroup_get_span_count(const lv_obj_t* obj);
lv_text_align_t lv_spangroup_get_align(lv_obj_t* obj);
lv_span_overflow_t lv_spangroup_get_overflow(lv_obj_t* obj);
int32_t lv_spangroup_get_indent(lv_obj_t* obj);
int32_t lv_spangroup_get_max_lines(lv_obj_t* obj);
/* The tallest line height among the spans' fonts. */
int32_t lv_spangroup_get_max_line_height(lv_obj_t* obj);
/* The width of all spans on one line, at most `max_width` (0: no limit). */
uint32_t lv_spangroup_get_expand_width(lv_obj_t* obj, uint32_t max_width);
/* The height the spans take when wrapped at `width`. */
int32_t lv_spangroup_get_expand_height(lv_obj_t* obj, int32_t width);
/* Re-lays out the group after its spans changed. */
void lv_spangroup_refresh(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
