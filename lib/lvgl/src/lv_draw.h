#pragma once

/*
 * Drawing into layers. A layer is a draw buffer with the area of the screen it covers and a clip
 * area. Drawing functions add draw tasks to the layer; the software renderer runs them in its own
 * thread ("swdraw") when the layer is finished (the display's refresh, or lv_canvas_finish_layer),
 * in the order they were added. Objects get their layer in LV_EVENT_DRAW_MAIN. Same thread and
 * lock rules as objects.
 */

#include "lv_area.h"
#include "lv_draw_buf.h"
#include "lv_style.h"
#include "lv_text.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_RADIUS_CIRCLE 0x7FFF
#define LV_SCALE_NONE 256

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_BOX_SHADOW,
    LV_DRAW_TASK_TYPE_LETTER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
    LV_DRAW_TASK_TYPE_LAYER,
    LV_DRAW_TASK_TYPE_MASK_RECTANGLE,
} lv_draw_task_type_t;

struct lv_layer_t {
    lv_draw_buf_t* draw_buf;
    /* Where the buffer's top-left pixel lies on the screen, and its size. */
    lv_area_t buf_area;
    /* Nothing outside the buffer's part of the screen is drawn. */
    lv_area_t phy_clip_area;
    /* Nothing outside this is drawn; drawing code narrows it while it draws. */
    lv_area_t _clip_area;
    lv_color_format_t color_format;
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    lv_layer_t* next;
    bool all_tasks_added;
    void* user_data;
};

/* What every draw descriptor begins with: who draws it. */
typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad; /* stops_count < 2 or dir NONE: plain bg_color */
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font; /* NULL: the default font */
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x; /* the text moved within its area (scrolling) */
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_blend_mode_t blend_mode;
    /* The text is a copy that the draw task owns. */
    uint8_t text_local : 1;
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    /* An lv_image_dsc_t, an lv_draw_buf_t, a path ("X:/..."), or a layer being blended. */
    const void* src;
    lv_image_header_t header;
    int32_t clip_radius;
    int32_t rotation; /* not drawn */
    int32_t scale_x;  /* 256 = 1:1 */
    int32_t scale_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode : 4;
    uint16_t antialias : 1;
    uint16_t tile : 1;
    /* The area of the whole image when only a part of it is drawn (stretching); empty: coords. */
    lv_area_t image_area;
} lv_draw_image_dsc_t;

/* Opaque white background, no border, radius 0. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
/* Draws the rectangle `coords` (absolute, inclusive) clipped to the layer's clip area. */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);

/* Black, covering, the default font, left aligned. */
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
/* Draws the text in `coords`, wrapped at its width unless the flags expand it. The text is copied
 * when the descriptor says text_local; otherwise it must live until the layer is finished. */
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);

/* Covering, no recolour, scale 1:1. */
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* Draws the image over `coords`; a source that cannot be read draws nothing. */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

/* Keeps only what lies inside `area` rounded by `radius` of what the layer holds when the task
 * runs (the parts drawn before it in the layer). */
typedef struct {
    lv_draw_dsc_base_t base;
    lv_area_t area;
    int32_t radius;
    uint8_t keep_outside : 1;
} lv_draw_mask_rect_dsc_t;

void lv_draw_mask_rect_dsc_init(lv_draw_mask_rect_dsc_t* dsc);
void lv_draw_mask_rect(lv_layer_t* layer, const lv_draw_mask_rect_dsc_t* dsc);

/* Zeroes the layer; the caller then sets its draw buffer and areas. */
void lv_layer_init(lv_layer_t* layer);
/* Forgets the layer's tasks and child layers (after drawing them). */
void lv_layer_reset(lv_layer_t* layer);
/* A child layer over `area` of `parent_layer` in `color_format`; blend it back with
 * lv_draw_layer(). NULL when the memory is not there. */
lv_layer_t* lv_draw_layer_create(lv_layer_t* parent_layer, lv_color_format_t color_format, const lv_area_t* area);
/* Adds a task to `layer` that blends the child layer in dsc->src over `coords`. */
void lv_draw_layer(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
/* Runs every task of the layer (and its child layers) now and waits for them. */
void lv_draw_layer_finish(lv_layer_t* layer);

/*
 * Writes the display's frame buffer as a PNG file (RGB for colour formats, grey for L8); for tests
 * and for looking at frames. Blocking file I/O. LV_RESULT_INVALID when the display has no buffer,
 * its format is not RGB888, XRGB8888, ARGB8888, RGB565 or L8, or the file cannot be written. Not
 * in LVGL's API.
 */
lv_result_t lv_display_write_png(lv_display_t* disp, const char* path);

#ifdef __cplusplus
}
#endif
