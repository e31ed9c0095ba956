#pragma once

/*
 * Basic types: results, coordinates with their special values, areas, points, alignments,
 * directions, and the handles of the toolkit. Plain values; any thread.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lv_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_UNUSED(x) ((void)(x))

typedef enum {
    LV_RESULT_INVALID = 0, /* the object was deleted, or the request failed */
    LV_RESULT_OK,
} lv_result_t;

typedef uintptr_t lv_uintptr_t;
typedef intptr_t lv_intptr_t;
typedef int32_t lv_value_precise_t;

/*
 * Coordinates are int32_t pixels. Bits 29 and 30 mark special values: a percentage of the
 * parent's content size (LV_PCT) and "as large as the content" (LV_SIZE_CONTENT). Pixel values
 * stay within +/- LV_COORD_MAX.
 */
#define LV_COORD_TYPE_SHIFT (29U)
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x) & LV_COORD_TYPE_MASK)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)

/* Size the object to its children and to its own content (text, image). */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)

#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* x percent of the parent's content width or height. */
#define LV_PCT(x) \
    (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - ((x) > -LV_PCT_POS_MAX ? (x) : -LV_PCT_POS_MAX)) \
                                : ((x) < LV_PCT_POS_MAX ? (x) : LV_PCT_POS_MAX))))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
#define LV_COORD_GET_PCT(x) (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))

/* The function form of LV_PCT(). */
int32_t lv_pct(int32_t x);
/* The pixels of a percentage of `base` (what LV_PCT() stands for); pixel values unchanged. */
int32_t lv_pct_to_px(int32_t v, int32_t base);

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef struct {
    lv_value_precise_t x;
    lv_value_precise_t y;
} lv_point_precise_t;

/* Inclusive corners: a 10 px wide area has x2 = x1 + 9. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    /* Outside alignments, only for lv_obj_align_to(): beside the base object. */
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* Whether a change animates (scrolling, bars). */
typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

typedef uint8_t lv_opa_t;

/* Handles. The records of objects, classes and themes are in lvgl_private.h. */
typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_group_t lv_group_t;
typedef struct lv_timer_t lv_timer_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_event_dsc_t lv_event_dsc_t;
typedef struct lv_theme_t lv_theme_t;
typedef struct lv_anim_t lv_anim_t;
typedef struct lv_anim_timeline_t lv_anim_timeline_t;
typedef struct lv_font_t lv_font_t;
typedef struct lv_layer_t lv_layer_t;
typedef struct lv_draw_task_t lv_draw_task_t;
typedef struct lv_draw_buf_t lv_draw_buf_t;
typedef struct lv_image_decoder_t lv_image_decoder_t;
typedef struct lv_image_decoder_dsc_t lv_image_decoder_dsc_t;
typedef struct lv_fs_drv_t lv_fs_drv_t;
typedef struct lv_span_t lv_span_t;

#ifdef __cplusplus
}
#endif
