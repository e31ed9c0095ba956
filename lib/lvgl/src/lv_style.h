#pragma once

/*
 * Styles: sets of property values that objects take through lv_obj_add_style() (shared) or
 * lv_obj_set_style_...() (local to one object). The caller owns an lv_style_t: it initialises it
 * with lv_style_init() before use and, when done with it, frees its values with
 * lv_style_reset() after removing it from every object. A style changed while objects use it
 * takes effect on them after lv_obj_report_style_change(). Same thread and lock rules as objects.
 */

#include "lv_color.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
} lv_grad_dir_t;

#define LV_GRADIENT_MAX_STOPS 2

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /* position along the gradient, 0..255 */
} lv_gradient_stop_t;

/* A gradient with its own stops, for bg_grad; the caller keeps it alive while it is used. */
typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir;
} lv_grad_dsc_t;

/* Layouts an object can give its children. */
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
} lv_layout_t;

#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef uint8_t lv_style_prop_t;

typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

/* Property flags: inherited from the parent when no style of the object sets the property;
 * a change re-lays out the object (and its parent's layout). */
#define LV_STYLE_PROP_FLAG_NONE 0
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)
#define LV_STYLE_PROP_FLAG_LAYOUT (1 << 1)

/*
 * Every style property: PROP(NAME, name, C type, lv_style_value_t member, flags). Sizes and
 * positions take pixels, LV_PCT() and (width, height) LV_SIZE_CONTENT.
 */
#define LV_STYLE_PROPS(PROP)                                                                   \
    PROP(WIDTH, width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                                \
    PROP(MIN_WIDTH, min_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                        \
    PROP(MAX_WIDTH, max_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                        \
    PROP(HEIGHT, height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                              \
    PROP(MIN_HEIGHT, min_height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                      \
    PROP(MAX_HEIGHT, max_height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                      \
    PROP(X, x, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                                        \
    PROP(Y, y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                                        \
    PROP(ALIGN, align, lv_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                             \
    PROP(TRANSLATE_X, translate_x, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                    \
    PROP(TRANSLATE_Y, translate_y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                    \
    PROP(PAD_TOP, pad_top, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                            \
    PROP(PAD_BOTTOM, pad_bottom, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                      \
    PROP(PAD_LEFT, pad_left, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                          \
    PROP(PAD_RIGHT, pad_right, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                        \
    PROP(PAD_ROW, pad_row, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                            \
    PROP(PAD_COLUMN, pad_column, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                      \
    PROP(MARGIN_TOP, margin_top, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                      \
    PROP(MARGIN_BOTTOM, margin_bottom, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                \
    PROP(MARGIN_LEFT, margin_left, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                    \
    PROP(MARGIN_RIGHT, margin_right, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                  \
    PROP(BG_COLOR, bg_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                       \
    PROP(BG_OPA, bg_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                               \
    PROP(BG_GRAD_COLOR, bg_grad_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)             \
    PROP(BG_GRAD_DIR, bg_grad_dir, lv_grad_dir_t, num, LV_STYLE_PROP_FLAG_NONE)                \
    PROP(BG_MAIN_STOP, bg_main_stop, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                    \
    PROP(BG_GRAD_STOP, bg_grad_stop, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                    \
    PROP(BG_MAIN_OPA, bg_main_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                     \
    PROP(BG_GRAD_OPA, bg_grad_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                     \
    PROP(BG_GRAD, bg_grad, const lv_grad_dsc_t*, ptr, LV_STYLE_PROP_FLAG_NONE)                 \
    PROP(IMAGE_OPA, image_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                         \
    PROP(IMAGE_RECOLOR, image_recolor, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)             \
    PROP(IMAGE_RECOLOR_OPA, image_recolor_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)         \
    PROP(BORDER_COLOR, border_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)               \
    PROP(BORDER_OPA, border_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                       \
    PROP(BORDER_WIDTH, border_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                  \
    PROP(RADIUS, radius, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                                \
    PROP(CLIP_CORNER, clip_corner, bool, num, LV_STYLE_PROP_FLAG_NONE)                         \
    PROP(OPA, opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                                     \
    PROP(BLEND_MODE, blend_mode, lv_blend_mode_t, num, LV_STYLE_PROP_FLAG_NONE)                \
    PROP(TEXT_COLOR, text_color, lv_color_t, color, LV_STYLE_PROP_FLAG_INHERITABLE)            \
    PROP(TEXT_OPA, text_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)                    \
    PROP(TEXT_FONT, text_font, const lv_font_t*, ptr,                                          \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT)                           \
    PROP(TEXT_LETTER_SPACE, text_letter_space, int32_t, num,                                   \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT)                           \
    PROP(TEXT_LINE_SPACE, text_line_space, int32_t, num,                                       \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT)                           \
    PROP(TEXT_ALIGN, text_align, lv_text_align_t, num,                                         \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT)                           \
    PROP(ANIM_DURATION, anim_duration, uint32_t, num, LV_STYLE_PROP_FLAG_NONE)                 \
    PROP(LAYOUT, layout, uint16_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                             \
    PROP(FLEX_FLOW, flex_flow, lv_flex_flow_t, num, LV_STYLE_PROP_FLAG_LAYOUT)                 \
    PROP(FLEX_MAIN_PLACE, flex_main_place, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT)    \
    PROP(FLEX_CROSS_PLACE, flex_cross_place, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT)  \
    PROP(FLEX_TRACK_PLACE, flex_track_place, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT)  \
    PROP(FLEX_GROW, flex_grow, uint8_t, num, LV_STYLE_PROP_FLAG_LAYOUT)

#define LV_STYLE_PROP_ENUM_(NAME, name, type, member, flags) LV_STYLE_##NAME,
enum {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_PROPS(LV_STYLE_PROP_ENUM_) LV_STYLE_PROP_COUNT,
};
#undef LV_STYLE_PROP_ENUM_

/* Caller-owned; initialise with lv_style_init(). */
typedef struct {
    void* props;
    uint32_t prop_cnt;
} lv_style_t;

/* Empties the style; call once before any other use. */
void lv_style_init(lv_style_t* style);
/* Frees the style's values and empties it. */
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
/* LV_STYLE_PROP_FLAG_... of a property. */
uint8_t lv_style_prop_get_flags(lv_style_prop_t prop);
/* The value an object gets when no style sets the property (sizes aside: see the class). */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

#define LV_STYLE_SETTER_(NAME, name, type, member, flags)                                      \
    static inline void lv_style_set_##name(lv_style_t* style, type value) {                   \
        lv_style_value_t v;                                                                    \
        v.member = value;                                                                      \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                                          \
    }
LV_STYLE_PROPS(LV_STYLE_SETTER_)
#undef LV_STYLE_SETTER_

static inline void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
static inline void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
static inline void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}
static inline void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
static inline void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
static inline void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
static inline void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}

#ifdef __cplusplus
}
#endif
