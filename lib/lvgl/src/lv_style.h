#pragma once

/*
 * Styles: sets of property values that objects take through lv_obj_add_style() (shared) or
 * lv_obj_set_style_...() (local to one object). The caller owns an lv_style_t: it initialises it
 * with lv_style_init() before use and, when done, frees its values with lv_style_reset() after
 * removing it from every object. A style changed while objects use it takes effect on them after
 * lv_obj_report_style_change(). Same thread and lock rules as objects.
 */

#include "lv_area.h"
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
    LV_GRAD_DIR_LINEAR,
    LV_GRAD_DIR_RADIAL,
    LV_GRAD_DIR_CONICAL,
} lv_grad_dir_t;

typedef enum {
    LV_GRAD_EXTEND_PAD,
    LV_GRAD_EXTEND_REPEAT,
    LV_GRAD_EXTEND_REFLECT,
} lv_grad_extend_t;

#define LV_GRADIENT_MAX_STOPS 2

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /* position along the gradient, 0..255 */
} lv_grad_stop_t;
typedef lv_grad_stop_t lv_gradient_stop_t;

/* A gradient with its own stops, for bg_grad; the caller keeps it alive while it is used. Only the
 * horizontal and vertical directions are drawn. */
typedef struct {
    lv_grad_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir : 4;
    lv_grad_extend_t extend : 3;
} lv_grad_dsc_t;

/* Layouts an object can give its children. */
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
    LV_LAYOUT_LAST,
} lv_layout_t;

#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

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

/* What a change of the property affects. */
#define LV_STYLE_PROP_FLAG_NONE 0
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)          /* taken from the parent when not set */
#define LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE (1 << 1)      /* may draw outside the object */
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 2)        /* changes the object's size or position */
#define LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE (1 << 3) /* changes the parent's layout */
#define LV_STYLE_PROP_FLAG_LAYER_UPDATE (1 << 4)         /* changes whether a layer is needed */
#define LV_STYLE_PROP_FLAG_TRANSFORM (1 << 5)
#define LV_STYLE_PROP_FLAG_ALL 0x3F

#define LV_STYLE_LAYOUT_FLAGS (LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)
#define LV_STYLE_POS_FLAGS (LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE)
#define LV_STYLE_PAD_FLAGS (LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)
#define LV_STYLE_TEXT_LAYOUT_FLAGS (LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)

/*
 * Every style property: PROP(ID, NAME, name, C type, lv_style_value_t member, flags). Sizes and
 * positions take pixels, LV_PCT() and (width, height) LV_SIZE_CONTENT. Properties are grouped by
 * eight for the quick "may this style hold it" test.
 */
#define LV_STYLE_PROPS(PROP)                                                                          \
    PROP(1, WIDTH, width, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                                        \
    PROP(2, HEIGHT, height, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                                      \
    PROP(4, MIN_WIDTH, min_width, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                                \
    PROP(5, MAX_WIDTH, max_width, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                                \
    PROP(6, MIN_HEIGHT, min_height, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                              \
    PROP(7, MAX_HEIGHT, max_height, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                              \
    PROP(8, X, x, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                                                \
    PROP(9, Y, y, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                                                \
    PROP(10, ALIGN, align, lv_align_t, num, LV_STYLE_LAYOUT_FLAGS)                                    \
    PROP(12, RADIUS, radius, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                                   \
    PROP(16, PAD_TOP, pad_top, int32_t, num, LV_STYLE_PAD_FLAGS)                                      \
    PROP(17, PAD_BOTTOM, pad_bottom, int32_t, num, LV_STYLE_PAD_FLAGS)                                \
    PROP(18, PAD_LEFT, pad_left, int32_t, num, LV_STYLE_PAD_FLAGS)                                    \
    PROP(19, PAD_RIGHT, pad_right, int32_t, num, LV_STYLE_PAD_FLAGS)                                  \
    PROP(20, PAD_ROW, pad_row, int32_t, num, LV_STYLE_PAD_FLAGS)                                      \
    PROP(21, PAD_COLUMN, pad_column, int32_t, num, LV_STYLE_PAD_FLAGS)                                \
    PROP(22, LAYOUT, layout, uint16_t, num, LV_STYLE_LAYOUT_FLAGS)                                    \
    PROP(24, MARGIN_TOP, margin_top, int32_t, num, LV_STYLE_POS_FLAGS)                                \
    PROP(25, MARGIN_BOTTOM, margin_bottom, int32_t, num, LV_STYLE_POS_FLAGS)                          \
    PROP(26, MARGIN_LEFT, margin_left, int32_t, num, LV_STYLE_POS_FLAGS)                              \
    PROP(27, MARGIN_RIGHT, margin_right, int32_t, num, LV_STYLE_POS_FLAGS)                            \
    PROP(28, BG_COLOR, bg_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                          \
    PROP(29, BG_OPA, bg_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                                  \
    PROP(32, BG_GRAD_DIR, bg_grad_dir, lv_grad_dir_t, num, LV_STYLE_PROP_FLAG_NONE)                   \
    PROP(33, BG_MAIN_STOP, bg_main_stop, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                       \
    PROP(34, BG_GRAD_STOP, bg_grad_stop, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                       \
    PROP(35, BG_GRAD_COLOR, bg_grad_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                \
    PROP(36, BG_MAIN_OPA, bg_main_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                        \
    PROP(37, BG_GRAD_OPA, bg_grad_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                        \
    PROP(38, BG_GRAD, bg_grad, const lv_grad_dsc_t*, ptr, LV_STYLE_PROP_FLAG_NONE)                    \
    PROP(45, CLIP_CORNER, clip_corner, bool, num, LV_STYLE_PROP_FLAG_NONE)                            \
    PROP(48, BORDER_WIDTH, border_width, int32_t, num, LV_STYLE_LAYOUT_FLAGS)                         \
    PROP(49, BORDER_COLOR, border_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                  \
    PROP(50, BORDER_OPA, border_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                          \
    PROP(68, IMAGE_OPA, image_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                            \
    PROP(69, IMAGE_RECOLOR, image_recolor, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                \
    PROP(70, IMAGE_RECOLOR_OPA, image_recolor_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)            \
    PROP(88, TEXT_COLOR, text_color, lv_color_t, color, LV_STYLE_PROP_FLAG_INHERITABLE)               \
    PROP(89, TEXT_OPA, text_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)                       \
    PROP(90, TEXT_FONT, text_font, const lv_font_t*, ptr, LV_STYLE_TEXT_LAYOUT_FLAGS)                 \
    PROP(91, TEXT_LETTER_SPACE, text_letter_space, int32_t, num, LV_STYLE_TEXT_LAYOUT_FLAGS)          \
    PROP(92, TEXT_LINE_SPACE, text_line_space, int32_t, num, LV_STYLE_TEXT_LAYOUT_FLAGS)              \
    PROP(94, TEXT_ALIGN, text_align, lv_text_align_t, num, LV_STYLE_TEXT_LAYOUT_FLAGS)                \
    PROP(96, OPA, opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_LAYER_UPDATE)                                \
    PROP(101, ANIM_DURATION, anim_duration, uint32_t, num, LV_STYLE_PROP_FLAG_NONE)                   \
    PROP(103, BLEND_MODE, blend_mode, lv_blend_mode_t, num, LV_STYLE_PROP_FLAG_LAYER_UPDATE)          \
    PROP(106, TRANSLATE_X, translate_x, int32_t, num, LV_STYLE_POS_FLAGS)                             \
    PROP(107, TRANSLATE_Y, translate_y, int32_t, num, LV_STYLE_POS_FLAGS)                             \
    PROP(125, FLEX_FLOW, flex_flow, lv_flex_flow_t, num, LV_STYLE_LAYOUT_FLAGS)                       \
    PROP(126, FLEX_MAIN_PLACE, flex_main_place, lv_flex_align_t, num, LV_STYLE_LAYOUT_FLAGS)          \
    PROP(127, FLEX_CROSS_PLACE, flex_cross_place, lv_flex_align_t, num, LV_STYLE_LAYOUT_FLAGS)        \
    PROP(128, FLEX_TRACK_PLACE, flex_track_place, lv_flex_align_t, num, LV_STYLE_LAYOUT_FLAGS)        \
    PROP(129, FLEX_GROW, flex_grow, uint8_t, num, LV_STYLE_LAYOUT_FLAGS)

#define LV_STYLE_PROP_ENUM_(ID, NAME, name, type, member, flags) LV_STYLE_##NAME = ID,
enum {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_PROPS(LV_STYLE_PROP_ENUM_) LV_STYLE_LAST_BUILT_IN_PROP = 130,
    LV_STYLE_PROP_ANY = 0xFF,
};
#undef LV_STYLE_PROP_ENUM_

/* Caller-owned; initialise with lv_style_init(). `values_and_props` holds prop_cnt values
 * followed by prop_cnt property ids; `has_group` has bit (id / 8) for every property held. */
typedef struct {
    void* values_and_props;
    uint32_t has_group;
    uint8_t prop_cnt;
} lv_style_t;

/* Empties the style; call once before any other use. */
void lv_style_init(lv_style_t* style);
/* Frees the style's values and empties it. */
void lv_style_reset(lv_style_t* style);
/* Copies the properties of src into dst (which it resets first). */
void lv_style_copy(lv_style_t* dst, const lv_style_t* src);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
/* The group bit of a property (see has_group). */
static inline uint32_t lv_style_get_prop_group(lv_style_prop_t prop) {
    uint32_t group = prop >> 3;
    return group > 31 ? 31 : group;
}
/* LV_STYLE_PROP_FLAG_... of a property. */
uint8_t lv_style_prop_get_flags(lv_style_prop_t prop);
static inline bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    return (lv_style_prop_get_flags(prop) & flag) != 0;
}
/* The value an object gets when no style sets the property (width and height aside: see the
 * object's class). */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

#define LV_STYLE_SETTER_(ID, NAME, name, type, member, flags)                                   \
    static inline void lv_style_set_##name(lv_style_t* style, type value) {                    \
        lv_style_value_t v;                                                                     \
        v.num = 0;                                                                              \
        v.member = value;                                                                       \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                                           \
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
