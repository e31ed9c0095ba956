#pragma once

/*
 * Drawing into a layer: rectangles (background with gradient and radius, border) and images.
 * A layer is a draw buffer with the area of the screen it covers and a clip area; the renderer
 * hands one to each object's LV_EVENT_DRAW_MAIN, and canvases open one over their buffer. Drawing
 * happens at once (there is no queue of draw tasks). Same thread and lock rules as objects. Not
 * here: text (lv_draw_label.h) and the decoding of image files (lv_image_decoder.h).
 */

#include "lv_draw_buf.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_RADIUS_CIRCLE 0x7FFF

typedef struct {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;  /* where the buffer's top-left pixel lies on the screen */
    lv_color_format_t color_format;
    lv_area_t _clip_area; /* nothing outside it is drawn */
} lv_layer_t;

typedef struct {
    int32_t radius;
    lv_blend_mode_t blend_mode;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad; /* stops_count < 2 or dir NONE: plain bg_color */
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    const void* src; /* an lv_image_dsc_t, an lv_draw_buf_t or a path (see lv_image_decoder.h) */
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_blend_mode_t blend_mode;
} lv_draw_image_dsc_t;

/* Opaque background, no border, radius 0. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
/* Draws the rectangle `coords` (absolute, inclusive) clipped to the layer's clip area. */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);

/* Covering, no recolour. */
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* Draws the image stretched over `coords` (nearest neighbour); a source that cannot be read
 * draws nothing. */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

/* Initialises a layer over a whole draw buffer placed at (0, 0). */
void lv_layer_init_buf(lv_layer_t* layer, lv_draw_buf_t* buf);

/*
 * Writes the display's frame buffer as a PNG file (RGB for colour formats, grey for L8); for
 * tests and for looking at frames. Blocking file I/O. LV_RESULT_INVALID when the display has no
 * buffer, its format is not RGB888, XRGB8888, ARGB8888, RGB565 or L8, or the file cannot be
 * written.
 */
lv_result_t lv_display_write_png(lv_display_t* disp, const char* path);

#ifdef __cplusplus
}
#endif
