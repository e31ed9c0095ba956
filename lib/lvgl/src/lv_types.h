#pragma once

/*
 * Basic types: results, coordinates with their special size values, areas, points, alignments,
 * directions, and the handles of the toolkit. Plain values; any thread.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0, /* the object was deleted, or the request failed */
    LV_RESULT_OK,
} lv_result_t;

/*
 * Coordinates are int32_t pixels. A few bits above the pixel range mark special values: a
 * percentage of the parent's content size (LV_PCT) and "as large as the content"
 * (LV_SIZE_CONTENT). Pixel values stay within +/- LV_COORD_MAX.
 */
#define LV_COORD_TYPE_SHIFT 29
#define LV_COORD_TYPE_MASK (7u << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1u << LV_COORD_TYPE_SHIFT)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define LV_COORD_IS_SPEC(x) ((((uint32_t)(x)) & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC)
#define LV_COORD_IS_PX(x) (!LV_COORD_IS_SPEC(x))
#define LV_COORD_SET_SPEC(x) ((int32_t)((uint32_t)(x) | LV_COORD_TYPE_SPEC))
#define LV_COORD_GET_SPEC(x) ((int32_t)((uint32_t)(x) & ~LV_COORD_TYPE_MASK))

#define LV_PCT_STORED_MAX 1000
/* x percent of the parent's content width or height; -1000 .. 1000. */
#define LV_PCT(x) LV_COORD_SET_SPEC((x) < 0 ? LV_PCT_STORED_MAX - (x) : (x))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_GET_SPEC(x) <= 2 * LV_PCT_STORED_MAX)
#define LV_COORD_GET_PCT(x)                                                                   \
    (LV_COORD_GET_SPEC(x) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - LV_COORD_GET_SPEC(x)      \
                                              : LV_COORD_GET_SPEC(x))
/* Size the object to its children and to its own content (text, image). */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2 * LV_PCT_STORED_MAX + 1)

/* Default dots per inch; the base object's default size is one inch square. */
#define LV_DPI_DEF 130

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

/* Inclusive corners: a 10 px wide area has x2 = x1 + 9. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

static inline int32_t lv_area_get_width(const lv_area_t* a) { return a->x2 - a->x1 + 1; }
static inline int32_t lv_area_get_height(const lv_area_t* a) { return a->y2 - a->y1 + 1; }
static inline void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}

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
    LV_DIR_LEFT = 0x01,
    LV_DIR_RIGHT = 0x02,
    LV_DIR_TOP = 0x04,
    LV_DIR_BOTTOM = 0x08,
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* Whether a change animates (scrolling). */
typedef bool lv_anim_enable_t;
#define LV_ANIM_OFF false
#define LV_ANIM_ON true

/* Handles. Objects and classes are described in lvgl_private.h for class and theme authors. */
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
/* Fonts belong to the drawing layer; the object model only carries pointers to them. */
typedef struct lv_font_t lv_font_t;

#ifdef __cplusplus
}
#endif
