#pragma once

/*
 * Styles on objects. Each style an object has applies to one part in one state (its selector).
 * For a property of a part, the object's styles of that part whose state is contained in the
 * object's current state compete: the one with the highest state value wins, and among equals the
 * local style beats added styles and a later added style beats an earlier one. Inheritable
 * properties (text) that no style of the object sets come from the object's main part, then from
 * its parent, and so on up; others take their default. An object's width and height default to
 * its class's default size.
 */

#include "lv_obj.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return (lv_state_t)(selector & 0xFFFF);
}
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return (lv_part_t)(selector & 0xFF0000);
}

/* Adds a shared style; the caller keeps `style` alive while the object uses it. */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
/* Puts `new_style` in the place of `old_style` where the selector matches; true when it did. */
bool lv_obj_replace_style(lv_obj_t* obj, const lv_style_t* old_style, const lv_style_t* new_style,
                          lv_style_selector_t selector);
/* Removes `style` (NULL: every style, local ones included) where the selector matches
 * (LV_PART_ANY and LV_STATE_ANY match everything). */
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
static inline void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, NULL, LV_PART_ANY | LV_STATE_ANY); }
/* Tells every object that uses `style` (NULL: every style) that it changed. */
void lv_obj_report_style_change(lv_style_t* style);
/* Re-reads the styles of the selector's part after `prop` (LV_STYLE_PROP_ANY: any) changed. */
void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
/* While disabled, style changes do not refresh objects (for building many styles at once). */
void lv_obj_enable_style_refresh(bool en);

/* The value the object's `part` takes now (see the rules above). */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* Whether a style of the object sets `prop` for the selector's part in its state. */
bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);

/* The object's opacity multiplied by its ancestors' (what it shows with). */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

#define LV_OBJ_STYLE_ACCESSORS_(ID, NAME, name, type, member, flags)                             \
    static inline void lv_obj_set_style_##name(lv_obj_t* obj, type value,                       \
                                               lv_style_selector_t selector) {                   \
        lv_style_value_t v;                                                                      \
        v.num = 0;                                                                               \
        v.member = value;                                                                        \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, selector);                          \
    }                                                                                            \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {           \
        return (type)lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME).member;                   \
    }
LV_STYLE_PROPS(LV_OBJ_STYLE_ACCESSORS_)
#undef LV_OBJ_STYLE_ACCESSORS_

static inline void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height,
                                         lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}
static inline void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
static inline void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
static inline void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
}
static inline void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
/* The space between the border and the content on each side. */
static inline int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_left(obj, part) + lv_obj_get_style_border_width(obj, part);
}
static inline int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_right(obj, part) + lv_obj_get_style_border_width(obj, part);
}
static inline int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_top(obj, part) + lv_obj_get_style_border_width(obj, part);
}
static inline int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(obj, part) + lv_obj_get_style_border_width(obj, part);
}

#ifdef __cplusplus
}
#endif
