#pragma once

/*
 * Themes: an apply callback that styles each new object of a display (its parent theme first),
 * with the fonts and colours the theme offers. The theme's record is in lvgl_private.h.
 */

#include "lv_color.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* th, lv_obj_t* obj);

/* The theme of the object's display (NULL: the default display). */
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
/* Removes the object's styles and applies its display's theme again. */
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);
lv_color_t lv_theme_get_color_primary(lv_obj_t* obj);
lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
