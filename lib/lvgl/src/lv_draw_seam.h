#pragma once

/*
 * Where the drawing layer plugs into the object model. A display's refresh (inside
 * lv_timer_handler(), lock held) brings the layouts of its layers and active screen up to date,
 * joins the invalidated areas where that saves drawing, calls the display's render callback once
 * per remaining area (the callback draws the trees that overlap the area into the display's
 * buffer: bottom layer, active screen, top layer, system layer, each object with the style values
 * lv_obj_get_style_...() gives and its scroll bars at lv_obj_get_scrollbar_area()), and then hands
 * the areas to the flush callback. Without a render callback nothing is drawn, but the areas are
 * still flushed. Internal to the toolkit.
 */

#include "lv_display.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_display_render_cb_t)(lv_display_t* disp, const lv_area_t* area);

void lv_display_set_render_cb(lv_display_t* disp, lv_display_render_cb_t render_cb);

/* The buffer set with lv_display_set_buffers() that is drawn into now, its size and mode. */
uint8_t* lv_display_get_active_buffer(lv_display_t* disp);
uint32_t lv_display_get_buf_size(lv_display_t* disp);
lv_display_render_mode_t lv_display_get_render_mode(lv_display_t* disp);

/* Marks an area (absolute coordinates) for redrawing; NULL forgets every marked area. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area);
/* The areas marked since the last refresh; `areas` stays valid until the next change. */
uint32_t lv_display_get_inv_areas(lv_display_t* disp, const lv_area_t** areas);

#ifdef __cplusplus
}
#endif
