#pragma once

/*
 * Canvases: an image object showing a draw buffer that the caller draws into, pixel by pixel or
 * through a layer (lv_draw_rect, lv_draw_image, lv_draw_label). The caller owns the buffer and
 * keeps it alive while shown. Same thread and lock rules as every object.
 */

#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* Shows `draw_buf` (any colour format). */
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
/* Shows raw pixels of w x h in `cf` at the smallest stride. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
/* Writes one pixel (outside the buffer: nothing) in the buffer's format; does not invalidate. */
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
/* Fills the whole buffer and invalidates. */
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* A layer over the buffer (buffer coordinates); drawing into it happens at once. */
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
/* Ends drawing through the layer and invalidates the canvas. */
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
