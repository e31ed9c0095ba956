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

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF

typedef enum {
    LV_LABEL_LONG_MODE_WRAP,            /* break lines at the width; a content-high label grows */
    LV_LABEL_LONG_MODE_DOTS,            /* replace the end of what does not fit with "..." */
    LV_LABEL_LONG_MODE_SCROLL,          /* scroll back and forth when larger than the label */
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR, /* scroll round when larger than the label */
    LV_LABEL_LONG_MODE_CLIP,            /* keep the text in one line and cut what is outside */
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
/* Copies the text (NULL: refreshes the current one). */
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Shows `text` without copying it: the caller keeps it alive and unchanged while shown. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
/* The shown text; in dots mode the characters replaced by the dots read as dots. */
char* lv_label_get_text(const lv_obj_t* obj);
/* The scrolling modes take anim_duration as the time of one pass (0: 40 px/s, a pass 0.3 to 10 s). */
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
/* Inline colours "#RRGGBB text#". */
void lv_label_set_recolor(lv_obj_t* obj, bool en);
bool lv_label_get_recolor(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
