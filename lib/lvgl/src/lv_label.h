#pragma once

/*
 * Labels: an object showing text in its text style (font, colour, opacity, letter and line
 * spacing, alignment). A content-sized label grows with its text; a label of fixed width handles
 * text that does not fit by its long mode. Same thread and lock rules as every object.
 */

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LABEL_LONG_WRAP,            /* break lines at the width; a content-high label grows */
    LV_LABEL_LONG_DOT,             /* wrap, and end the last line that fits with "..." */
    LV_LABEL_LONG_SCROLL,          /* one line moving back and forth when wider than the label */
    LV_LABEL_LONG_SCROLL_CIRCULAR, /* one line running round when wider than the label */
    LV_LABEL_LONG_CLIP,            /* wrap and cut off what does not fit */
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
/* Copies the text (NULL: keeps and redraws the current one). */
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Shows `text` without copying it: the caller keeps it alive and unchanged while shown. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
/* The scrolling modes take one pass in the label's anim_duration style (0: 40 px per second). */
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
/* Inline colours "#RRGGBB text#". */
void lv_label_set_recolor(lv_obj_t* obj, bool en);

#ifdef __cplusplus
}
#endif
