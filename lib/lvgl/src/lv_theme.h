#pragma once

/*
 * Themes: an apply callback per display that gives each new object its styles when the object is
 * created (before its constructors run). A theme may have a parent theme, applied first.
 */

#include "lv_color.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* th, lv_obj_t* obj);

/* The theme of the object's display, or NULL. */
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
/* Removes the object's styles and applies its display's theme (parents first) again. */
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t apply_cb);
/* The theme's fonts and colours for the object's display (NULL / black without a theme). */
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);
lv_color_t lv_theme_get_color_primary(lv_obj_t* obj);
lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
