#pragma once

/*
 * Canvases: an image object over a draw buffer that the caller writes through pixels or a layer.
 * Same thread and lock rules as every object.
 */

#include "lv_draw.h"
#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* Shows and draws into `draw_buf`; the caller keeps it alive. */
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
/* The same over raw memory of w x h pixels in `cf`. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* A layer over the whole buffer; draw into it, then finish it. */
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
/* Runs the layer's drawing (waiting for it) and redraws the canvas. */
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
