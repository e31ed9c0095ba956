#pragma once

/*
 * Displays. Each display has its screens (one of them active) and three layers: the bottom layer
 * below the active screen, the top and the system layer above it. A refresh timer per display
 * (LV_DEF_REFR_PERIOD ms) runs while something is invalid: it brings the layouts up to date, has
 * the invalidated areas drawn into the display's buffer and hands them to the flush callback,
 * which must call lv_display_flush_ready() (from the callback or later, from any thread). The
 * refresh runs inside lv_timer_handler() with the lock held.
 */

#include "lv_color.h"
#include "lv_draw_buf.h"
#include "lv_event.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* The buffers hold a part of the screen; areas are drawn and flushed one by one. */
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    /* The buffer is the whole screen; changed areas are redrawn in place, and each flush hands
     * over the whole buffer with the area that changed. */
    LV_DISPLAY_RENDER_MODE_DIRECT,
    /* The whole screen is redrawn and flushed every time. */
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

/* `px_map` is the buffer drawn into; `area` the part that changed (absolute coordinates). */
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

/* A display of hor_res x ver_res pixels with an empty active screen and its layers; the first
 * display becomes the default one. Owned by the toolkit until lv_display_delete(). */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
/* Deletes the display with all its screens and layers. */
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
/* Displays in creation order: NULL gives the first, the last gives NULL. */
lv_display_t* lv_display_get_next(lv_display_t* disp);

/* NULL stands for the default display in these getters. */
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
int32_t lv_display_get_dpi(const lv_display_t* disp);

/* The buffers the renderer draws into (`buf2` may be NULL); the caller keeps them alive.
 * `buf_size` is in bytes. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
/* Tells the display that the last flush is done; any thread. */
void lv_display_flush_ready(lv_display_t* disp);
/* In the flush callback: whether this is the last area of the refresh. */
bool lv_display_flush_is_last(lv_display_t* disp);
bool lv_display_is_double_buffered(lv_display_t* disp);
/* The buffer the renderer draws into now (a display buffer), or NULL without buffers. */
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
/* Makes `scr` (a screen) the active screen of its display. */
void lv_screen_load(lv_obj_t* scr);
/* The same of the default display. */
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);

/* The theme styles objects created on the display from now on (and its screens and layers at
 * once). NULL: no theme. The caller keeps the theme alive. */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                             void* user_data);
uint32_t lv_display_get_event_count(lv_display_t* disp);
lv_event_dsc_t* lv_display_get_event_dsc(lv_display_t* disp, uint32_t index);
bool lv_display_delete_event(lv_display_t* disp, uint32_t index);
/* Removes every callback `event_cb` (NULL: any) added with `user_data`; returns how many. */
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb,
                                                   void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);

/* The display's refresh timer. */
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
/* While disabled, invalidations of the display are ignored. */
void lv_display_enable_invalidation(lv_display_t* disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t* disp);

void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_user_data(lv_display_t* disp);
void* lv_display_get_driver_data(lv_display_t* disp);

/* Refreshes `disp` (NULL: every display) now, animations advanced first. */
void lv_refr_now(lv_display_t* disp);
/* Marks an area (absolute coordinates) for redrawing; NULL forgets every marked area. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
/* The display being refreshed now (drawing code uses it), or NULL; set by the refresh. */
lv_display_t* lv_refr_get_disp_refreshing(void);
void lv_refr_set_disp_refreshing(lv_display_t* disp);
/* Draws the object and its children into `layer` (canvases, snapshots). */
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
